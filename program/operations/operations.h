// The menu's actions, and the restart that ends a successful upload.
#pragma once

void run_backup();
void run_verify();
void run_upload();

// Floppies off, CMOS settings cleared, a key awaited at the keyboard
// controller, then a hard reset through the chipset.
[[noreturn]] void restart_machine();
