/*
 * Keeps a text screen in the board's memory, and beside it the CRTC registers reached through an
 * index port and a data port. A mode set or a cursor shape call updates both the BIOS data area
 * and the registers, while a port write changes the registers alone. The text renderers read the
 * cells back from memory, so they show what was last stored there.
 */
#include "host/board/devices/video.h"

#include <cstdio>
#include <map>

namespace board {

Video::Video(Memory& memory, bool monochrome) : memory_(memory), monochrome_(monochrome) {
    mode_ = monochrome ? 7 : 3;
    memory_.write8(bda::video_mode, mode_);
    memory_.write16(bda::cursor_shape, monochrome ? 0x0B0C : 0x0607);
    crtc_[0x0A] = monochrome ? 0x0B : 0x06;
    crtc_[0x0B] = monochrome ? 0x0C : 0x07;
}

void Video::set_mode(uint8_t mode) {
    ++mode_sets_;
    mode_ = mode;
    memory_.write8(bda::video_mode, mode);
    // The BIOS clears the text page and puts the cursor home in its
    // default shape.
    const uint32_t base = Memory::linear(text_segment(), 0);
    // The copy has to come before the fill below, which overwrites the same 2000 two-byte cells.
    last_screen_.assign(memory_.pointer(base), memory_.pointer(base) + 4000);
    // 0x0720 is a space (20) in the low byte and attribute 07 in the high byte, the order in which
    // cell() reads them.
    for (int i = 0; i < cells; ++i) memory_.write16(base + 2 * i, 0x0720);
    set_cursor_shape(monochrome_ ? 0x0B0C : 0x0607);
    crtc_[0x0E] = 0;
    crtc_[0x0F] = 0;
}

void Video::set_cursor_shape(uint16_t shape) {
    memory_.write16(bda::cursor_shape, shape);
    crtc_[0x0A] = static_cast<uint8_t>(shape >> 8);
    crtc_[0x0B] = static_cast<uint8_t>(shape);
}

uint8_t Video::port_read(uint16_t port) const {
    if (port == crtc_port()) return crtc_index_;
    // A port other than the index port is taken as the data port. An index of 32 or more reads as
    // FF, and port_write drops the value.
    return crtc_index_ < crtc_.size() ? crtc_[crtc_index_] : 0xFF;
}

void Video::port_write(uint16_t port, uint8_t value) {
    if (port == crtc_port()) {
        crtc_index_ = value;
    } else if (crtc_index_ < crtc_.size()) {
        crtc_[crtc_index_] = value;
    }
}

Video::Cell Video::cell(int row, int column) const {
    const uint32_t a = Memory::linear(text_segment(), static_cast<uint16_t>(2 * (row * columns + column)));
    return {memory_.read8(a), memory_.read8(a + 1)};
}

std::string Video::row_text(int row) const {
    std::string s;
    for (int c = 0; c < columns; ++c) s += static_cast<char>(cell(row, c).character);
    return s;
}

std::string Video::text() const {
    std::string s;
    for (int r = 0; r < rows; ++r) s += row_text(r) + "\n";
    return s;
}

std::string Video::text_with_attributes() const {
    std::map<uint8_t, char> legend;
    std::string s;
    for (int r = 0; r < rows; ++r) {
        std::string attrs;
        for (int c = 0; c < columns; ++c) {
            const uint8_t a = cell(r, c).attribute;
            auto it = legend.find(a);
            if (it == legend.end()) {
                // The legend's size is taken before the insertion, so letters follow first
                // appearance; a 27th attribute gets 'a' again.
                it = legend.emplace(a, static_cast<char>('a' + legend.size() % 26)).first;
            }
            attrs += it->second;
        }
        s += row_text(r) + "\n" + attrs + "\n";
    }
    s += "attributes:";
    // The map runs by attribute, not by letter: 1F seen before 07 is listed as b=07 a=1F.
    for (const auto& [a, letter] : legend) {
        char b[8];
        std::snprintf(b, sizeof b, " %c=%02X", letter, a);
        s += b;
    }
    return s + "\n";
}

}  // namespace board
