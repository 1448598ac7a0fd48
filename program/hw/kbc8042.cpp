#include "program/hw/kbc8042.h"

#include "program/platform/cpu.h"

namespace {

constexpr uint16_t status_port = 0x64;  // read: status, write: command
constexpr uint16_t data_port = 0x60;
constexpr uint8_t output_full = 0x01;  // a byte for us waits
constexpr uint8_t input_full = 0x02;   // the controller has not taken our byte
constexpr uint32_t status_reads = 65536;
constexpr uint8_t write_output_port = 0xD1;
constexpr uint8_t output_port_a20_open = 0xDF;  // bit 1: A20 gate

}  // namespace

bool kbc_wait_ready() {
    for (uint32_t reads = 0; reads < status_reads; ++reads) {
        if ((platform::port_in8(status_port) & input_full) == 0) return true;
    }
    return false;
}

bool enable_a20() {
    platform::interrupts_off();
    const bool ready = kbc_wait_ready();
    // The command goes out even to a controller that looked busy: it may
    // only have been slow.
    platform::port_out8(status_port, write_output_port);
    platform::io_delay();
    if (!ready || !kbc_wait_ready()) return false;
    platform::port_out8(data_port, output_port_a20_open);
    platform::io_delay();
    return kbc_wait_ready();
}

bool kbc_byte_waiting() {
    const uint8_t status = platform::port_in8(status_port);
    platform::io_delay();
    return (status & output_full) != 0;
}

uint8_t kbc_read_byte() { return platform::port_in8(data_port); }
