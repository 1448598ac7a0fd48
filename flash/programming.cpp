#include "flash/programming.h"

#include "flash/access.h"
#include "flash/bridge.h"
#include "flash/commands.h"
#include "flash/page_write.h"
#include "platform/cpu.h"
#include "platform/memory.h"

namespace {

constexpr uint32_t last_page = page_count - 1;
constexpr uint8_t erased = 0xFF;
constexpr uint32_t first_poll_limit = 65536;
constexpr int restore_attempts = 5;

// The first write after lifting the protection: page 0 all erased, polled
// gently. Its contents do not matter, page 0 is written again; true when
// its cycle ended in time.
bool write_erased_page0() {
    for (uint32_t i = 0; i < page_size; ++i) platform::phys_write8(flash_base + i, erased);
    for (uint32_t n = 0; n < first_poll_limit; ++n) {
        platform::io_delay();
        platform::io_delay();
        if (write_cycle_ended(0, erased)) return true;
    }
    return false;
}

bool flash_equals(uint32_t buffer) {
    flush_caches();
    const bool equal = platform::phys_equal32(flash_base, buffer, flash_dwords);
    flush_caches();
    return equal;
}

// The image's last byte meets the flash's last byte; erased below it.
void align_image(uint32_t buffer, uint32_t image_size) {
    const uint32_t shift = flash_size - image_size;
    // From the top down: the image moves up over itself.
    for (uint32_t i = image_size; i-- > 0;) {
        platform::phys_write8(buffer + shift + i, platform::phys_read8(buffer + i));
    }
    for (uint32_t i = 0; i < shift; i += 4) platform::phys_write32(buffer + i, 0xFFFFFFFF);
    flush_caches();
}

[[noreturn]] void stop_machine() {
    // Interrupts stay off; an NMI that ends the halt meets the next one.
    for (;;) platform::halt();
}

}  // namespace

// A part still in its write cycle drops what it is sent. So a pass stops
// writing at the first poll that runs out and goes to the comparison, which
// that part fails; and before it returns it waits for the cycle once more,
// so that the next pass's disable is not lost as well. A part that hangs
// or is slow on one page once thus costs one restore pass, never more.
bool program_flash(uint32_t source) {
    send_commands(command::protection_disable);
    uint32_t page = 0;
    uint8_t last_written = erased;
    bool ended = write_erased_page0();
    for (uint32_t p = 0; ended && p < page_count; ++p) {
        page = p;
        last_written = last_byte(source, p);
        // The last page goes behind the prefix that arms the protection.
        ended = p == last_page ? write_protected_page(source, p) : write_page_and_wait(source, p);
    }
    const bool equal = flash_equals(source);
    if (!ended) wait_write_cycle(page, last_written);
    return equal;
}

InstallResult install_image(uint32_t image, uint32_t image_size, uint32_t save) {
    open_flash_access();
    flush_caches();
    platform::phys_copy32(save, flash_base, flash_dwords);
    flush_caches();
    if (image_size != flash_size) align_image(image, image_size);
    if (program_flash(image)) {
        close_bios_write();
        return InstallResult::installed;
    }
    for (int attempt = 0; attempt < restore_attempts; ++attempt) {
        if (program_flash(save)) {
            close_bios_write();
            return InstallResult::restored;
        }
    }
    stop_machine();
}
