// The real-time clock's CMOS RAM: 128 bytes behind index port 0x70, whose
// bit 7 masks NMI, and data port 0x71. Every write is kept in order, so that
// a test can see what a program cleared and how.
//
// Reference: Motorola MC146818A data sheet (registers C and D read-only,
// D bit 7 "valid RAM and time"); IBM PC AT Technical Reference (0x70 bit 7
// NMI mask, the configuration bytes from 0x0E up, century at 0x32).
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace board {

class Cmos {
public:
    static constexpr uint16_t index_port = 0x70;
    static constexpr uint16_t data_port = 0x71;
    static constexpr uint8_t nmi_mask_bit = 0x80;

    struct Write {
        uint8_t location;
        uint8_t value;
        bool nmi_masked;  // bit 7 of the index written before it
    };

    // `changed` is called after a write has changed the byte at a location:
    // the RAM is battery-backed, so a change outlives the run.
    explicit Cmos(std::function<void(uint8_t location)> changed = {});

    uint8_t read(uint16_t port);
    void write(uint16_t port, uint8_t value);

    std::array<uint8_t, 128>& bytes() { return bytes_; }
    const std::array<uint8_t, 128>& bytes() const { return bytes_; }
    bool nmi_masked() const { return (index_ & nmi_mask_bit) != 0; }
    uint8_t index() const { return index_; }
    const std::vector<Write>& writes() const { return writes_; }

private:
    std::function<void(uint8_t location)> changed_;
    std::array<uint8_t, 128> bytes_{};
    uint8_t index_ = 0x0D;  // where the BIOS leaves it
    std::vector<Write> writes_;
};

}  // namespace board
