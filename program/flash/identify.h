// The hardware half of the start-up check.
#pragma once
#include <stdint.h>

enum class HardwareCheck : uint8_t {
    passed,
    not_triton,          // the bridge is not the one this program serves
    flash_not_accepted,  // no accepted identification codes
};

// `scratch`: the physical address of a 128 KB buffer whose contents it may
// change. Interrupts are on when it returns.
HardwareCheck check_hardware(uint32_t scratch);
// What identification found: enough to tell afterwards whether the part
// may have taken one of its sequences as page loads, and whether what it
// shows at offsets 0 and 1 can be its array.
struct Identification {
    bool accepted = false;
    bool busy = false;               // a write cycle it began did not end: the part got nothing more
    uint8_t pass = 0;                // passes begun
    uint16_t codes = 0;              // what the last pass read
    uint16_t first_codes = 0;        // what the first pass read
    bool began_cycle = false;        // some sequence began a write cycle
    bool first_began_cycle = false;  // the first entry did: the part was reading its array
};
// Inside check_hardware only, with BIOS writes open.
Identification identify_flash();
