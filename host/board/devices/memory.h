// Conventional memory of the board: 1 MB plus the 64 KB above it that an
// open A20 gate reaches.
#pragma once
#include <cstdint>
#include <vector>

namespace board {

class Memory {
public:
    static constexpr uint32_t size = 0x110000;

    Memory() : bytes_(size, 0) {}

    bool contains(uint32_t address, uint32_t width) const { return address < size && width <= size - address; }
    uint8_t* pointer(uint32_t address) { return &bytes_.at(address); }
    const uint8_t* pointer(uint32_t address) const { return &bytes_.at(address); }

    uint8_t read8(uint32_t a) const { return bytes_.at(a); }
    uint16_t read16(uint32_t a) const { return static_cast<uint16_t>(read8(a) | read8(a + 1) << 8); }
    uint32_t read32(uint32_t a) const { return read16(a) | static_cast<uint32_t>(read16(a + 2)) << 16; }
    void write8(uint32_t a, uint8_t v) { bytes_.at(a) = v; }
    void write16(uint32_t a, uint16_t v) {
        write8(a, v & 0xFF);
        write8(a + 1, v >> 8);
    }
    void write32(uint32_t a, uint32_t v) {
        write16(a, v & 0xFFFF);
        write16(a + 2, v >> 16);
    }

    static uint32_t linear(uint16_t segment, uint16_t offset) { return (static_cast<uint32_t>(segment) << 4) + offset; }

private:
    std::vector<uint8_t> bytes_;
};

// Addresses of the BIOS data area that the board's BIOS keeps.
namespace bda {
constexpr uint32_t equipment = 0x410;
constexpr uint32_t keyboard_flags = 0x417;
constexpr uint32_t video_mode = 0x449;
constexpr uint32_t cursor_shape = 0x460;
}  // namespace bda

}  // namespace board
