// Direct writes to the text screen and the hardware cursor.
#pragma once
#include <stdint.h>

// How the program draws on the display it found: filled at start-up, read
// at every screen write.
struct VideoSetup {
    uint8_t start_mode;
    uint16_t text_segment;
    uint16_t crtc_port;
    uint8_t normal_attribute;
    uint8_t highlight_attribute;
};

VideoSetup& video_setup();  // in the program's data area

// Request flags given with every screen write.
constexpr uint8_t request_attribute = 0x08;    // take the attribute from VideoSetup
constexpr uint8_t request_highlight = 0x10;    // with 0x08: the highlight attribute
constexpr uint8_t request_caller_text = 0x80;  // print_text: text in a caller's buffer
constexpr uint8_t request_normal = request_attribute;
constexpr uint8_t request_highlighted = request_attribute | request_highlight;

constexpr uint16_t screen_cells = 2000;
constexpr uint16_t hidden_cursor_cell = screen_cells;  // one past the last cell

// The cell after the last one written.
struct EndPosition {
    uint8_t row;
    uint8_t column;
};

constexpr uint16_t cell_index(uint8_t row, uint8_t column) { return row * 80u + column; }
constexpr uint16_t cell_index(EndPosition p) { return cell_index(p.row, p.column); }

EndPosition fill_cells(uint8_t row, uint8_t column, uint16_t count, uint8_t character, uint8_t request,
                       uint8_t attribute = 0);
// `text`: a length byte n (1 to 255), then n characters of code page 437.
EndPosition print_text(uint8_t row, uint8_t column, const uint8_t* text, uint8_t request, uint8_t attribute = 0);
void clear_screen();
void draw_box(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right);
void set_cursor_cell(uint16_t cell);
