#include "program/hw/cmos.h"

#include "program/platform/cpu.h"

namespace {
constexpr uint16_t index_port = 0x70;
constexpr uint16_t data_port = 0x71;
constexpr uint8_t nmi_masked = 0x80;
}  // namespace

void cmos_write(uint8_t location, uint8_t value) {
    platform::port_out8(index_port, location | nmi_masked);
    platform::io_delay();
    platform::port_out8(data_port, value);
    platform::io_delay();
}
