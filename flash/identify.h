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
// Inside check_hardware only, with BIOS writes open.
bool identify_flash();
