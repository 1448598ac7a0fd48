// The two read-only flash accesses. Both return with interrupts on.
#pragma once

// The whole part into the working buffer.
void read_flash();
// True when the image in the working buffer (image size bytes) equals the
// top of the flash, every byte of it.
bool compare_flash();
