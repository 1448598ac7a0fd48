// The two read-only flash accesses. Both return with interrupts on.
#pragma once
#include <stdint.h>

// The whole part into the 128 KB buffer at physical address `into`.
void read_flash(uint32_t into);
// True when the `size` bytes of the image at physical address `image` equal
// the top of the flash, every byte of them.
bool compare_flash(uint32_t image, uint32_t size);
