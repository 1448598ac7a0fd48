#include "host/board/devices/cmos.h"

#include <utility>

namespace board {

namespace {

constexpr uint8_t register_c = 0x0C;  // interrupt flags: read-only
constexpr uint8_t register_d = 0x0D;  // valid RAM bit: read-only

}  // namespace

Cmos::Cmos(std::function<void(uint8_t location)> changed) : changed_(std::move(changed)) {
    // What a Triton board's setup leaves: the clock running in BCD, 24-hour
    // mode, a 1.44 MB drive A:, 640 KB base and 15 MB extended memory, the
    // century, and chipset settings further up, so that a clear shows.
    const std::pair<uint8_t, uint8_t> setup[] = {
        {0x00, 0x30}, {0x02, 0x15}, {0x04, 0x10}, {0x06, 0x03}, {0x07, 0x17}, {0x08, 0x06}, {0x09, 0x96},
        {0x0A, 0x26}, {0x0B, 0x02}, {0x0D, 0x80}, {0x10, 0x40}, {0x12, 0xF0}, {0x14, 0x41}, {0x15, 0x80},
        {0x16, 0x02}, {0x17, 0x00}, {0x18, 0x3C}, {0x2D, 0x20}, {0x30, 0x00}, {0x31, 0x3C}, {0x32, 0x19},
        {0x38, 0x5A}, {0x40, 0x81}, {0x55, 0x33}, {0x6E, 0x07}, {0x7F, 0xC3},
    };
    for (const auto& [location, value] : setup) bytes_[location] = value;
}

uint8_t Cmos::read(uint16_t port) {
    if (port == index_port) return 0xFF;  // the index register cannot be read back
    return bytes_[index_ & 0x7F];
}

void Cmos::write(uint16_t port, uint8_t value) {
    if (port == index_port) {
        index_ = value;
        return;
    }
    const uint8_t location = index_ & 0x7F;
    writes_.push_back({location, value, nmi_masked()});
    if (location == register_c || location == register_d || bytes_[location] == value) return;
    bytes_[location] = value;
    if (changed_) changed_(location);
}

}  // namespace board
