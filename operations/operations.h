// The menu's actions.
#pragma once

void run_backup();
void run_verify();
void run_upload();
