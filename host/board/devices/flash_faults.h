// The faults the board can inject into its flash part: what they are, and
// whether one strikes a given write cycle or read.
#pragma once
#include <cstdint>
#include <limits>
#include <vector>

namespace board {

// Transient faults name the programming pass they strike: the count of
// six-write disables sent on the bus, from 1, whether or not the part took
// them. 0 names none.
constexpr int every_pass = -1;

struct FlashFaults {
    int failing_passes = 0;             // the first N programming passes come out wrong...
    uint32_t corrupt_offset = 0;        // ...at this offset of the part (first page, a middle page, the last dword)
    bool endless_write_cycle = false;   // a write cycle that never ends
    bool write_protect_jumper = false;  // writes never reach the chip

    // Faults of which a board may have several, each striking on its own.
    // Bits of `mask` at `offset` always read as in `value`.
    struct Stuck {
        uint32_t offset = 0;
        uint8_t mask = 0;
        uint8_t value = 0;
    };
    std::vector<Stuck> stuck;
    // Each write cycle of `page` in `pass` (or every_pass) never ends, until
    // the next write reaches the part; that write ends it and is taken.
    struct HangPage {
        int pass = 0;
        uint32_t page = 0;
    };
    std::vector<HangPage> hangs;
    // Each write cycle of `page` in `pass` (or every_pass) takes extra_ms longer.
    struct SlowPage {
        int pass = 0;
        uint32_t page = 0;
        uint32_t extra_ms = 0;
    };
    std::vector<SlowPage> slow_pages;
    // The Nth write cycle since power-on (from 1, refused ones too) takes
    // extra_ms longer, or never ends.
    struct SlowCycle {
        int cycle = 0;
        uint32_t extra_ms = 0;
        bool endless = false;
    };
    std::vector<SlowCycle> slow_cycles;
    // Bits stuck as above, only from the disable that begins `pass` (or
    // each pass) to the next disable or the end of that flash access (the
    // bridge's BIOS writes closed), whichever comes first.
    struct StuckInPass {
        int pass = 0;
        uint32_t offset = 0;
        uint8_t mask = 0;
        uint8_t value = 0;
    };
    std::vector<StuckInPass> stuck_in_passes;
};

// The write cycle a fault may strike: the pass and page of its load, and
// its count from power-on.
struct CycleId {
    int pass = 0;
    int page = -1;
    int cycle = 0;
};

constexpr uint64_t never_ns = std::numeric_limits<uint64_t>::max();
constexpr uint8_t fault_flip = 0x10;  // what a failing pass does to its byte

// A transient fault of `fault_pass` on `fault_page` strikes the cycle.
bool strikes(int fault_pass, uint32_t fault_page, const CycleId& cycle);
// Whether a hanging page strikes the cycle.
bool hangs(const FlashFaults& faults, const CycleId& cycle);
// How much longer the cycle takes; never_ns when it never ends.
uint64_t extra_cycle_ns(const FlashFaults& faults, const CycleId& cycle);
// Whether a failing pass (counted by the disables the part took) corrupts
// its byte on this page.
bool corrupts(const FlashFaults& faults, int passes_begun, uint32_t page);
// `value` at `offset` as the stuck bits make it read; the pass faults count
// the disables sent, and last while that pass's access is open.
uint8_t stuck_read(const FlashFaults& faults, uint32_t offset, uint8_t value, int passes_sent, bool pass_access_open);

}  // namespace board
