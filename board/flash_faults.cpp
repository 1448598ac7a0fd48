#include "board/flash_faults.h"

namespace board {

namespace {
constexpr uint32_t page_size = 128;  // every kind's page
}  // namespace

bool strikes(int fault_pass, uint32_t fault_page, const CycleId& cycle) {
    if (fault_pass == 0 || cycle.page < 0 || static_cast<uint32_t>(cycle.page) != fault_page) return false;
    // Start-up's cycles come before the first pass and are no pass's.
    return (fault_pass == every_pass && cycle.pass >= 1) || fault_pass == cycle.pass;
}

uint64_t extra_cycle_ns(const FlashFaults& f, const CycleId& cycle) {
    const bool slow_cycle = f.slow_cycle.cycle != 0 && f.slow_cycle.cycle == cycle.cycle;
    if (f.endless_write_cycle || strikes(f.hang.pass, f.hang.page, cycle) || (slow_cycle && f.slow_cycle.endless)) {
        return never_ns;
    }
    uint64_t extra_ns = strikes(f.slow.pass, f.slow.page, cycle) ? uint64_t{f.slow.extra_ms} * 1'000'000 : 0;
    if (slow_cycle) extra_ns += uint64_t{f.slow_cycle.extra_ms} * 1'000'000;
    return extra_ns;
}

bool corrupts(const FlashFaults& f, int passes_begun, uint32_t page) {
    const bool failing_pass = passes_begun >= 1 && passes_begun <= f.failing_passes;
    return failing_pass && f.corrupt_offset / page_size == page;
}

uint8_t stuck_read(const FlashFaults& f, uint32_t offset, uint8_t v, int passes_sent, bool pass_access_open) {
    if (offset == f.stuck_offset) v = static_cast<uint8_t>((v & ~f.stuck_mask) | (f.stuck_value & f.stuck_mask));
    const auto& p = f.stuck_in_pass;
    if (p.pass != 0 && p.pass == passes_sent && pass_access_open && offset == p.offset) {
        v = static_cast<uint8_t>((v & ~p.mask) | (p.value & p.mask));
    }
    return v;
}

}  // namespace board
