// Writing the flash: the install with its restore attempts, and the page
// programmer.
#pragma once
#include <stdint.h>

#include "screen/texts.h"

// Returns with interrupts disabled; does not return when every restore fails.
// Needs an image size of at least 1024.
Failure install_image();
// `source`: physical address of a 128 KB buffer. True when the whole part
// compared equal afterwards. Needs the access preamble done.
bool program_flash(uint32_t source);
