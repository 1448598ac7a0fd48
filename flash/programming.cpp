#include "flash/programming.h"

#include "flash/access.h"
#include "flash/bridge.h"
#include "flash/commands.h"
#include "platform/cpu.h"
#include "platform/memory.h"

namespace {

constexpr uint32_t page_size = 128;
constexpr uint32_t page_count = flash_size / page_size;
constexpr uint32_t last_page = page_count - 1;
constexpr uint32_t poll_offset = 0x7E;  // the page's last two bytes, one 16-bit read
constexpr uint8_t toggle_bit = 0x40;    // flips on every read while the cycle runs
constexpr uint8_t data_bit = 0x80;      // the complement of the written bit until it ends
constexpr uint8_t erased = 0xFF;
// Far beyond the slowest write cycle of the accepted parts (20 ms): a 16-bit
// ISA read takes about 1.44 us, so this is some 94 ms.
constexpr uint32_t poll_limit = 65536;
constexpr int restore_attempts = 5;

uint32_t page_address(uint32_t page) { return flash_base + page * page_size; }

// One poll: the byte at 0x7E comes first, the one at 0x7F second.
bool write_cycle_ended(uint32_t page, uint8_t last_written) {
    const uint16_t both = platform::phys_read16(page_address(page) + poll_offset);
    const uint8_t first = static_cast<uint8_t>(both);
    const uint8_t second = static_cast<uint8_t>(both >> 8);
    return ((first ^ second) & toggle_bit) == 0 || ((second ^ last_written) & data_bit) == 0;
}

// True when the cycle ended within `polls` polls.
bool wait_write_cycle(uint32_t page, uint8_t last_written, uint32_t polls) {
    for (uint32_t n = 0; n < polls; ++n) {
        if (write_cycle_ended(page, last_written)) return true;
    }
    return false;
}

// The first write after lifting the protection: page 0 all erased, polled
// gently. Its outcome does not matter, page 0 is written again.
void write_erased_page0() {
    for (uint32_t i = 0; i < page_size; ++i) platform::phys_write8(flash_base + i, erased);
    for (uint32_t n = 0; n < poll_limit; ++n) {
        platform::io_delay();
        platform::io_delay();
        if (write_cycle_ended(0, erased)) return;
    }
}

// The 128 bytes back to back: a pause would end the part's byte-load window.
void write_page(uint32_t source, uint32_t page) {
    const uint32_t from = source + page * page_size;
    const uint32_t to = page_address(page);
    for (uint32_t i = 0; i < page_size; ++i) platform::phys_write8(to + i, platform::phys_read8(from + i));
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

bool program_flash(uint32_t source) {
    send_commands(command::protection_disable);
    write_erased_page0();
    // A part that never ends its cycle costs one full wait per pass, not
    // one per page: after the first that runs out, each page gets one poll.
    uint32_t polls = poll_limit;
    for (uint32_t page = 0; page < page_count; ++page) {
        // The last page goes behind the prefix that arms the protection.
        if (page == last_page) send_commands(command::protection_enable_prefix);
        write_page(source, page);
        platform::io_delay();
        const uint8_t last_written = platform::phys_read8(source + page * page_size + page_size - 1);
        if (!wait_write_cycle(page, last_written, polls)) polls = 1;
    }
    return flash_equals(source);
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
