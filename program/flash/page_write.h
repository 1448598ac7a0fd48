// One page of the part: its 128-byte write and the completion poll that
// waits for its write cycle, shared by programming and by the start-up
// check that puts back what identification may have changed.
#pragma once
#include <stdint.h>

#include "program/flash/commands.h"

constexpr uint32_t page_size = 128;
constexpr uint32_t page_count = flash_size / page_size;

// A write cycle the program started: its page, and the byte it wrote last
// at the page's offset 0x7F, which data polling compares with. A cycle the
// part began on its own reading of a command has no such byte: only its
// toggle bit tells its end.
struct WriteCycle {
    uint32_t page;
    uint8_t last_written;
    bool data_known = true;
};

uint32_t page_address(uint32_t page);
// The cycle that writing `page` from `source` starts.
WriteCycle cycle_of(uint32_t source, uint32_t page);
// A cycle whose data the program does not know, seen at `page`.
constexpr WriteCycle unknown_cycle(uint32_t page) { return {page, 0, false}; }
// The page's 128 bytes from `source`, the physical address of a 128 KB
// image that holds them at their own offsets.
void write_page(uint32_t source, uint32_t page);
// How a write cycle was seen to end.
enum class CycleEnd : uint8_t {
    polled,  // the completion poll saw it end, late or not
    quiet,   // the part stopped writing, but what it holds fails the poll
    never,   // it was still writing when the last wait ran out
};

// One poll: true when the write cycle has ended.
bool write_cycle_ended(const WriteCycle& cycle);
// Two reads of the page's last byte: true when its toggle bit moved
// between them, which only a part in a write cycle does.
bool toggling(uint32_t page);
// After a poll that ran out: the longer wait, some 12 s, that must end
// before the part gets anything more.
CycleEnd wait_until_idle(const WriteCycle& cycle);
// Polls back to back, then wait_until_idle if their bound runs out.
CycleEnd wait_for_cycle(const WriteCycle& cycle);
// write_page, one io_delay, wait_for_cycle.
CycleEnd write_page_and_wait(uint32_t source, uint32_t page);
// The same behind the prefix that turns the protection on.
CycleEnd write_protected_page(uint32_t source, uint32_t page);
