// 8042 keyboard controller: status/command port 0x64, data port 0x60, the
// output port whose bit 1 gates A20.
#pragma once
#include <cstdint>

namespace board {

class Kbc8042 {
public:
    uint8_t read(uint16_t port);
    void write(uint16_t port, uint8_t value);
    bool a20_enabled() const { return (output_port_ & 0x02) != 0; }

private:
    uint8_t output_port_ = 0xDD;  // A20 closed, as DOS leaves it
    bool expecting_output_port_ = false;
};

}  // namespace board
