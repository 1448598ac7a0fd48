// Digital output registers of the two floppy controllers (0x3F2, 0x372).
#pragma once
#include <cstdint>

namespace board {

struct FloppyControllers {
    uint8_t primary_dor = 0x0C;    // controller enabled, DMA on, motors off
    uint8_t secondary_dor = 0x0C;
    void write(uint16_t port, uint8_t value) {
        (port == 0x3F2 ? primary_dor : secondary_dor) = value;
    }
};

}  // namespace board
