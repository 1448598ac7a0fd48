// CMOS RAM: 128 bytes behind index port 0x70 (bit 7 masks NMI) and data 0x71.
#pragma once
#include <array>
#include <cstdint>

namespace board {

class Cmos {
public:
    uint8_t read(uint16_t port);
    void write(uint16_t port, uint8_t value);
    std::array<uint8_t, 128>& bytes() { return bytes_; }
    const std::array<uint8_t, 128>& bytes() const { return bytes_; }
    bool nmi_masked() const { return (index_ & 0x80) != 0; }

private:
    std::array<uint8_t, 128> bytes_{};
    uint8_t index_ = 0;
};

}  // namespace board
