#include "program/hw/floppy.h"

#include <stdint.h>

#include "program/platform/cpu.h"

namespace {
constexpr uint16_t primary_dor = 0x3F2;  // digital output registers
constexpr uint16_t secondary_dor = 0x372;
constexpr uint8_t stopped = 0x00;
}  // namespace

void stop_floppy_controllers() {
    // No delay: nothing else is written to these controllers.
    platform::port_out8(primary_dor, stopped);
    platform::port_out8(secondary_dor, stopped);
}
