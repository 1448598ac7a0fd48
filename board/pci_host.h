// PCI configuration mechanism 1 with the PCI-to-ISA bridge at 0:7.0, and the
// bridge's reset control register at 0xCF9.
#pragma once
#include <cstdint>

namespace board {

class PciHost {
public:
    uint32_t read(uint16_t port, int width);
    // True when the write started a hard reset.
    bool write(uint16_t port, int width, uint32_t value);

    bool lower_bios_decoded() const { return (bios_control_ & 0x40) != 0; }
    bool bios_writes_enabled() const { return (bios_control_ & 0x04) != 0; }
    uint8_t bios_control() const { return bios_control_; }

private:
    uint32_t config_address_ = 0;
    uint8_t bios_control_ = 0x00;
};

}  // namespace board
