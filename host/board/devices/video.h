// The display adapter: 80x25 text memory at 0xB800 (colour) or 0xB000
// (monochrome), the CRTC registers behind its index/data ports, and the
// BIOS video state. Renders the screen as text for tests.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/board/devices/memory.h"

namespace board {

class Video {
public:
    // The text mode's geometry, the only one the program uses.
    static constexpr int rows = 25;
    static constexpr int columns = 80;
    static constexpr int cells = rows * columns;

    Video(Memory& memory, bool monochrome);

    // BIOS: INT 10h 00h; the mode that 0Fh reports.
    void set_mode(uint8_t mode);
    uint8_t mode() const { return mode_; }
    int mode_sets() const { return mode_sets_; }
    // The 4000 bytes of text memory as they were when the last mode set
    // cleared them: what the user saw last before leaving the program.
    const std::vector<uint8_t>& last_screen_before_mode_set() const { return last_screen_; }
    // INT 10h 01h: start line in CH, end line in CL.
    void set_cursor_shape(uint16_t shape);

    bool monochrome() const { return monochrome_; }
    uint16_t text_segment() const { return monochrome_ ? 0xB000 : 0xB800; }
    uint16_t crtc_port() const { return monochrome_ ? 0x3B4 : 0x3D4; }
    uint8_t port_read(uint16_t port) const;
    void port_write(uint16_t port, uint8_t value);
    uint8_t crtc_register(uint8_t index) const { return crtc_.at(index); }

    uint16_t cursor_cell() const { return static_cast<uint16_t>(crtc_[0x0E] << 8 | crtc_[0x0F]); }
    uint8_t cursor_start_line() const { return crtc_[0x0A]; }
    uint8_t cursor_end_line() const { return crtc_[0x0B]; }
    bool cursor_visible() const { return cursor_cell() < cells && (crtc_[0x0A] & 0x20) == 0; }

    struct Cell {
        uint8_t character;
        uint8_t attribute;
    };
    Cell cell(int row, int column) const;
    // Characters of one row, code page 437 bytes as they stand.
    std::string row_text(int row) const;
    // `rows` lines of `columns` characters.
    std::string text() const;
    // Each row twice: characters, then attribute bytes as two hex digits per
    // cell are too wide, so attributes are given as one letter per cell from
    // a legend of the attributes the screen holds.
    std::string text_with_attributes() const;

private:
    Memory& memory_;
    bool monochrome_;
    uint8_t mode_ = 3;
    int mode_sets_ = 0;
    uint8_t crtc_index_ = 0;
    std::array<uint8_t, 32> crtc_{};
    std::vector<uint8_t> last_screen_;
};

}  // namespace board
