#include "program/flash/read_compare.h"

#include <stdint.h>

#include "program/flash/commands.h"
#include "program/hw/access.h"
#include "program/platform/cpu.h"
#include "program/platform/memory.h"

namespace {

// The image's last 1 to 3 bytes, when its size is not a multiple of 4:
// they face the top of the flash and count like all the others.
bool tail_equal(uint32_t flash, uint32_t buffer, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; ++i) {
        if (platform::phys_read8(flash + i) != platform::phys_read8(buffer + i)) return false;
    }
    return true;
}

}  // namespace

void read_flash(uint32_t into) {
    open_flash_access();
    flush_caches();
    platform::phys_copy32(into, flash_base, flash_dwords);
    close_flash_access();
}

bool compare_flash(uint32_t image, uint32_t size) {
    open_flash_access();
    flush_caches();
    // The image's last byte meets the flash's last byte.
    const uint32_t start = flash_base + (flash_size - size);
    const uint32_t dwords = size / 4;
    const uint32_t compared = dwords * 4;
    const bool equal =
        platform::phys_equal32(start, image, dwords) && tail_equal(start + compared, image + compared, size % 4);
    close_flash_access();
    return equal;
}
