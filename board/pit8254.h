// 8254 interval timer, channel 0, counting from the virtual clock.
#pragma once
#include <cstdint>

namespace board {

class Pit8254 {
public:
    uint8_t read(uint16_t port, uint64_t now_ns);
    void write(uint16_t port, uint8_t value, uint64_t now_ns);
};

}  // namespace board
