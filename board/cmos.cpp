#include "board/cmos.h"

namespace board {

uint8_t Cmos::read(uint16_t port) {
    return port == 0x71 ? bytes_[index_ & 0x7F] : 0xFF;
}

void Cmos::write(uint16_t port, uint8_t value) {
    if (port == 0x70) {
        index_ = value;
    } else {
        bytes_[index_ & 0x7F] = value;
    }
}

}  // namespace board
