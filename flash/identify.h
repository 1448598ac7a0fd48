// The hardware half of the start-up check.
#pragma once
#include <stdint.h>

enum class HardwareCheck : uint8_t {
    passed,
    not_triton,          // the bridge is not the one this program serves
    flash_not_accepted,  // no accepted identification codes
};

// Interrupts are on when it returns.
HardwareCheck check_hardware();
// Inside check_hardware only, with BIOS writes open.
bool identify_flash();
