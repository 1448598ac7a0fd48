#include "program/hw/bridge.h"

#include <stdint.h>

#include "program/hw/chipset.h"
#include "program/platform/cpu.h"

namespace {

constexpr uint16_t config_address_port = 0xCF8;
constexpr uint16_t config_data_port = 0xCFC;

constexpr uint32_t reserved_bits = 0x7F000003;  // kept as read
constexpr uint32_t select_bridge_id = config_select(chipset, 0x00);
constexpr uint32_t select_bridge_control = config_select(chipset, chipset.bios_control);
constexpr uint8_t bridge_control_dword = chipset.bios_control & 0xFC;
// The control register is one byte of the dword selected.
constexpr uint16_t bridge_control_port = config_data_port + (chipset.bios_control & 0x03);

uint8_t saved_bridge_control;

uint32_t read_config_address() {
    const uint32_t value = platform::port_in32(config_address_port);
    platform::io_delay();
    return value;
}

void write_config_address(uint32_t value) {
    platform::port_out32(config_address_port, value);
    platform::io_delay();
}

void write_bridge_control(uint8_t value) {
    platform::port_out8(bridge_control_port, value);
    platform::io_delay();
}

void raise_bridge_control() {
    write_bridge_control(
        static_cast<uint8_t>(saved_bridge_control | chipset.bios_decode_bits | chipset.bios_write_bits));
}

void save_and_raise_bridge_control() {
    saved_bridge_control = platform::port_in8(bridge_control_port);
    platform::io_delay();
    raise_bridge_control();
}

}  // namespace

bool identify_bridge() {
    write_config_address((read_config_address() & reserved_bits) | select_bridge_id);
    const uint32_t id = platform::port_in32(config_data_port);
    platform::io_delay();
    return id == chipset.bridge_id;
}

void open_bios_write_after_identification() {
    write_config_address(read_config_address() | bridge_control_dword);
    save_and_raise_bridge_control();
}

void open_bios_write() {
    write_config_address((read_config_address() & reserved_bits) | select_bridge_control);
    save_and_raise_bridge_control();
}

void shut_bios_write() {
    write_bridge_control(
        static_cast<uint8_t>((saved_bridge_control & ~chipset.bios_write_bits) | chipset.bios_decode_bits));
}

void reopen_bios_write() { raise_bridge_control(); }

void close_bios_write() { write_bridge_control(saved_bridge_control); }
