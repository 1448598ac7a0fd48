#include "flash/machine_access.h"

#include "platform/cpu.h"

namespace {
constexpr uint16_t io_delay_port = 0xEB;
}

void io_delay() { platform::port_out16(io_delay_port, 0); }
