#include "flash/bridge.h"

#include <stdint.h>

#include "flash/machine_access.h"
#include "platform/cpu.h"

namespace {

constexpr uint16_t config_address_port = 0xCF8;
constexpr uint16_t config_data_port = 0xCFC;
constexpr uint16_t config_data_byte2_port = 0xCFE;  // byte 2 of the selected dword

constexpr uint32_t reserved_bits = 0x7F000003;       // kept as read
constexpr uint32_t select_bridge_id = 0x80003800;    // enable, bus 0, device 7, function 0, dword 0x00
constexpr uint32_t select_bridge_control = 0x8000384C;  // the same, dword 0x4C
constexpr uint8_t bridge_control_dword = 0x4C;       // its byte 2 is the control register 0x4E
constexpr uint32_t triton_bridge_id = 0x122E8086;    // device 0x122E, vendor 0x8086
constexpr uint8_t bios_write_bits = 0x44;            // lower 64 KB decoded, writes reach the chip

uint8_t saved_bridge_control;

uint32_t read_config_address() {
    const uint32_t value = platform::port_in32(config_address_port);
    io_delay();
    return value;
}

void write_config_address(uint32_t value) {
    platform::port_out32(config_address_port, value);
    io_delay();
}

void write_bridge_control(uint8_t value) {
    platform::port_out8(config_data_byte2_port, value);
    io_delay();
}

void save_and_raise_bridge_control() {
    saved_bridge_control = platform::port_in8(config_data_byte2_port);
    io_delay();
    write_bridge_control(static_cast<uint8_t>(saved_bridge_control | bios_write_bits));
}

}  // namespace

bool identify_bridge() {
    write_config_address((read_config_address() & reserved_bits) | select_bridge_id);
    const uint32_t id = platform::port_in32(config_data_port);
    io_delay();
    return id == triton_bridge_id;
}

void open_bios_write_after_identification() {
    write_config_address(read_config_address() | bridge_control_dword);
    save_and_raise_bridge_control();
}

void open_bios_write() {
    write_config_address((read_config_address() & reserved_bits) | select_bridge_control);
    save_and_raise_bridge_control();
}

void close_bios_write() { write_bridge_control(saved_bridge_control); }
