// Writing the flash: the install with its restore attempts, and the page
// programmer.
#pragma once
#include <stdint.h>

#include "screen/texts.h"

// Returns with interrupts disabled; does not return when every restore fails.
Failure install_image();
// `source`: physical address of a 128 KB buffer. True when the whole part
// compared equal afterwards.
bool program_flash(uint32_t source);
