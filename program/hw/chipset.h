// The chipset this program serves, as one row: where its PCI-to-ISA bridge
// answers, how it identifies itself, which of its bits open the BIOS for
// writing, and how it resets the board. Another chipset is another row.
#pragma once
#include <stdint.h>

struct Chipset {
    uint32_t bridge_id;  // device ID high, vendor ID low
    uint8_t bus, device, function;
    uint8_t bios_control;      // configuration offset of the BIOS control register
    uint8_t bios_decode_bits;  // set for the length of every flash access: the whole window read
    uint8_t bios_write_bits;   // ...and with them these, which let write cycles through
    uint16_t reset_control_port;
    uint8_t reset_idle, reset_hard;  // written in this order
};

// The 82371FB: 0x40 decodes the lower 64 KB of the flash window, 0x04 lets
// write cycles reach the chip; 0xCF9 bit 1 is the system reset, bit 2 the
// processor reset on its rising edge.
constexpr Chipset triton{0x122E8086, 0, 7, 0, 0x4E, 0x40, 0x04, 0xCF9, 0x00, 0x06};

constexpr Chipset chipset = triton;

// Configuration mechanism 1: the CONFIG_ADDRESS value that selects the
// dword holding `offset` of the bridge.
constexpr uint32_t config_select(const Chipset& c, uint8_t offset) {
    return 0x80000000u | uint32_t{c.bus} << 16 | uint32_t{c.device} << 11 | uint32_t{c.function} << 8 |
           (offset & 0xFCu);
}

// The hard reset through the chipset's reset control register.
void reset_board();
