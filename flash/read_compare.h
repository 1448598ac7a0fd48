// The two read-only flash accesses.
#pragma once

void read_flash();
// True when the image in the working buffer equals the top of the flash.
bool compare_flash();
