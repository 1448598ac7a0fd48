#include "program/platform/cpu.h"

namespace platform {

namespace {
constexpr uint16_t io_delay_port = 0xEB;
}  // namespace

void io_delay() { port_out16(io_delay_port, 0); }

}  // namespace platform
