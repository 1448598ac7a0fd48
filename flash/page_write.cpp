#include "flash/page_write.h"

#include "flash/access.h"
#include "platform/cpu.h"
#include "platform/memory.h"

namespace {

constexpr uint32_t poll_offset = 0x7E;  // the page's last two bytes, one 16-bit read
constexpr uint8_t toggle_bit = 0x40;    // flips on every read while the cycle runs
constexpr uint8_t data_bit = 0x80;      // the complement of the written bit until it ends
// A 16-bit ISA read takes about 1.44 us, so this is some 1.5 s: far beyond
// the slowest write cycle of the accepted parts (20 ms). A pass whose poll
// runs out waits once more before the next pass's first command, so a part
// that is up to some 3 s slow once never meets a command while it writes.
constexpr uint32_t poll_limit = uint32_t{1} << 20;

}  // namespace

uint32_t page_address(uint32_t page) { return flash_base + page * page_size; }

uint8_t last_byte(uint32_t source, uint32_t page) {
    return platform::phys_read8(source + page * page_size + page_size - 1);
}

// The 128 bytes back to back: a pause would end the part's byte-load window.
void write_page(uint32_t source, uint32_t page) {
    platform::phys_copy8(page_address(page), source + page * page_size, page_size);
}

// The byte at 0x7E comes first, the one at 0x7F second.
bool write_cycle_ended(uint32_t page, uint8_t last_written) {
    const uint16_t both = platform::phys_read16(page_address(page) + poll_offset);
    const uint8_t first = static_cast<uint8_t>(both);
    const uint8_t second = static_cast<uint8_t>(both >> 8);
    return ((first ^ second) & toggle_bit) == 0 || ((second ^ last_written) & data_bit) == 0;
}

bool wait_write_cycle(uint32_t page, uint8_t last_written) {
    for (uint32_t n = 0; n < poll_limit; ++n) {
        if (write_cycle_ended(page, last_written)) return true;
    }
    return false;
}

bool write_page_and_wait(uint32_t source, uint32_t page) {
    write_page(source, page);
    platform::io_delay();
    return wait_write_cycle(page, last_byte(source, page));
}

bool write_protected_page(uint32_t source, uint32_t page) {
    send_commands(command::protection_enable_prefix);
    return write_page_and_wait(source, page);
}
