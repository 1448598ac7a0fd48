#include "board/pci_host.h"

namespace board {

uint32_t PciHost::read(uint16_t port, int) {
    if (port == 0xCF8) return config_address_;
    if (port == 0xCFC && (config_address_ & 0x80FFFFFC) == 0x80003800) return 0x122E8086;
    if (port == 0xCFE && (config_address_ & 0x80FFFFFC) == 0x8000384C) return bios_control_;
    return 0xFFFFFFFF;
}

bool PciHost::write(uint16_t port, int, uint32_t value) {
    if (port == 0xCF8) config_address_ = value;
    if (port == 0xCFE && (config_address_ & 0x80FFFFFC) == 0x8000384C) {
        bios_control_ = static_cast<uint8_t>(value);
    }
    return port == 0xCF9 && (value & 0x06) == 0x06;
}

}  // namespace board
