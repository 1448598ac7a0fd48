#include "host/board/devices/flash_faults.h"

namespace board {

namespace {
constexpr uint32_t page_size = 128;  // every kind's page

uint8_t stuck_as(uint8_t v, uint8_t mask, uint8_t value) { return static_cast<uint8_t>((v & ~mask) | (value & mask)); }
}  // namespace

bool strikes(int fault_pass, uint32_t fault_page, const CycleId& cycle) {
    if (fault_pass == 0 || cycle.page < 0 || static_cast<uint32_t>(cycle.page) != fault_page) return false;
    // Start-up's cycles come before the first pass and are no pass's.
    return (fault_pass == every_pass && cycle.pass >= 1) || fault_pass == cycle.pass;
}

bool hangs(const FlashFaults& f, const CycleId& cycle) {
    for (const auto& h : f.hangs) {
        if (strikes(h.pass, h.page, cycle)) return true;
    }
    return false;
}

uint64_t extra_cycle_ns(const FlashFaults& f, const CycleId& cycle) {
    if (f.endless_write_cycle || hangs(f, cycle)) return never_ns;
    uint64_t extra_ns = 0;
    for (const auto& s : f.slow_pages) {
        if (strikes(s.pass, s.page, cycle)) extra_ns += uint64_t{s.extra_ms} * 1'000'000;
    }
    for (const auto& c : f.slow_cycles) {
        if (c.cycle == 0 || c.cycle != cycle.cycle) continue;
        if (c.endless) return never_ns;
        extra_ns += uint64_t{c.extra_ms} * 1'000'000;
    }
    return extra_ns;
}

bool corrupts(const FlashFaults& f, int passes_begun, uint32_t page) {
    const bool failing_pass = passes_begun >= 1 && passes_begun <= f.failing_passes;
    return failing_pass && f.corrupt_offset / page_size == page;
}

uint8_t stuck_read(const FlashFaults& f, uint32_t offset, uint8_t v, int passes_sent, bool pass_access_open) {
    for (const auto& s : f.stuck) {
        if (offset == s.offset) v = stuck_as(v, s.mask, s.value);
    }
    for (const auto& p : f.stuck_in_passes) {
        const bool in_pass = p.pass == every_pass ? passes_sent >= 1 : p.pass != 0 && p.pass == passes_sent;
        if (in_pass && pass_access_open && offset == p.offset) {
            v = stuck_as(v, p.mask, p.value);
        }
    }
    return v;
}

}  // namespace board
