// Writing the flash: the install with its restore attempts, and the page
// programmer.
#pragma once
#include <stdint.h>

enum class InstallResult : uint8_t {
    installed,  // the new image is in the flash, verified
    restored,   // it did not verify; the saved contents are back, verified
};

// `image`: physical address of the 128 KB working buffer holding the file's
// `image_size` bytes (a multiple of 1024, at least 1024), which it aligns in
// place; `save`: the 128 KB save buffer. Returns with interrupts disabled;
// does not return when every restore fails.
InstallResult install_image(uint32_t image, uint32_t image_size, uint32_t save);
// `source`: physical address of a 128 KB buffer. True when the whole part
// compared equal afterwards. Needs the access preamble done.
bool program_flash(uint32_t source);
