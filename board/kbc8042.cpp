#include "board/kbc8042.h"

namespace board {

uint8_t Kbc8042::read(uint16_t port) {
    if (port == 0x64) return 0x1C;  // input and output buffers empty
    return 0x00;
}

void Kbc8042::write(uint16_t port, uint8_t value) {
    if (port == 0x64) {
        expecting_output_port_ = value == 0xD1;
        return;
    }
    if (expecting_output_port_) output_port_ = value;
    expecting_output_port_ = false;
}

}  // namespace board
