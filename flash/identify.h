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
// What identification found: enough to tell afterwards whether one of its
// passes may have written into the part.
struct Identification {
    bool accepted = false;
    uint8_t pass = 0;          // the pass that accepted
    uint16_t codes = 0;        // its codes
    uint16_t first_codes = 0;  // what the first pass read
};
// Inside check_hardware only, with BIOS writes open.
Identification identify_flash();
