#include "program/flash/page_write.h"

#include "program/hw/access.h"
#include "program/platform/cpu.h"
#include "program/platform/memory.h"

namespace {

constexpr uint32_t poll_offset = 0x7E;  // the page's last two bytes, one 16-bit read
constexpr uint8_t toggle_bit = 0x40;    // flips on every read while the cycle runs
constexpr uint8_t data_bit = 0x80;      // the complement of the written bit until it ends
// A 16-bit ISA read takes about 1.44 us, so this is some 1.5 s: 75 times
// the slowest write cycle the accepted parts' sheets allow (20 ms, the
// 3-volt part; 10 ms for the others).
constexpr uint32_t poll_limit = uint32_t{1} << 20;
// A part past that bound is out of its sheet, but it may still finish, and
// a command it got before then would be lost. So it has some 12 s more,
// 600 times the slowest cycle, before the program gives up on it.
constexpr uint32_t idle_rounds = 8;

}  // namespace

uint32_t page_address(uint32_t page) { return flash_base + page * page_size; }

WriteCycle cycle_of(uint32_t source, uint32_t page) {
    return {page, platform::phys_read8(source + page * page_size + page_size - 1)};
}

// The 128 bytes back to back: a pause would end the part's byte-load window.
void write_page(uint32_t source, uint32_t page) {
    platform::phys_copy8(page_address(page), source + page * page_size, page_size);
}

// The byte at 0x7E comes first, the one at 0x7F second.
bool write_cycle_ended(const WriteCycle& cycle) {
    const uint16_t both = platform::phys_read16(page_address(cycle.page) + poll_offset);
    const uint8_t first = static_cast<uint8_t>(both);
    const uint8_t second = static_cast<uint8_t>(both >> 8);
    if (((first ^ second) & toggle_bit) == 0) return true;
    return cycle.data_known && ((second ^ cycle.last_written) & data_bit) == 0;
}

// The completion poll cannot tell a part that is writing from one that is
// idle but did not take the page (its bytes at 0x7E and 0x7F need not agree
// with the write); the toggle bit between two reads of the same place can.
bool toggling(uint32_t page) {
    const uint32_t last = page_address(page) + page_size - 1;
    const uint8_t first = platform::phys_read8(last);
    const uint8_t second = platform::phys_read8(last);
    return ((first ^ second) & toggle_bit) != 0;
}

namespace {

bool wait_write_cycle(const WriteCycle& cycle) {
    for (uint32_t n = 0; n < poll_limit; ++n) {
        if (write_cycle_ended(cycle)) return true;
    }
    return false;
}

// Idle: what the completion poll says of it.
CycleEnd seen_idle(const WriteCycle& cycle) { return write_cycle_ended(cycle) ? CycleEnd::polled : CycleEnd::quiet; }

}  // namespace

// The long wait goes by completion polls, which end as soon as the cycle
// does; a part that is idle but fails the poll is seen by its toggle bit
// within one poll bound.
CycleEnd wait_until_idle(const WriteCycle& cycle) {
    for (uint32_t round = 0; round < idle_rounds; ++round) {
        if (!toggling(cycle.page)) return seen_idle(cycle);
        if (wait_write_cycle(cycle)) return CycleEnd::polled;
    }
    return toggling(cycle.page) ? CycleEnd::never : seen_idle(cycle);
}

CycleEnd wait_for_cycle(const WriteCycle& cycle) {
    return wait_write_cycle(cycle) ? CycleEnd::polled : wait_until_idle(cycle);
}

CycleEnd write_page_and_wait(uint32_t source, uint32_t page) {
    write_page(source, page);
    platform::io_delay();
    return wait_for_cycle(cycle_of(source, page));
}

CycleEnd write_protected_page(uint32_t source, uint32_t page) {
    send_commands(command::protection_enable_prefix);
    return write_page_and_wait(source, page);
}
