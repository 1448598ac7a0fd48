// The 128 KB BIOS flash part behind the flash window 0xFFFE0000-0xFFFFFFFF.
#pragma once
#include <cstdint>
#include <vector>

namespace board {

class FlashChip {
public:
    static constexpr uint32_t size = 0x20000;

    FlashChip() : cells_(size, 0xFF) {}
    uint8_t read(uint32_t offset, uint64_t now_ns);
    void write(uint32_t offset, uint8_t value, uint64_t now_ns);

    std::vector<uint8_t>& contents() { return cells_; }
    const std::vector<uint8_t>& contents() const { return cells_; }

private:
    std::vector<uint8_t> cells_;
};

}  // namespace board
