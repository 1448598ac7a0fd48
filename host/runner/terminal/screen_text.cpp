#include "host/runner/terminal/screen_text.h"

#include "host/board/devices/video.h"
#include "host/runner/terminal/cp437.h"

namespace runner {
namespace {

constexpr int rows = board::Video::rows;
constexpr int columns = board::Video::columns;
constexpr uint16_t cells = board::Video::cells;

}  // namespace

// The shape is judged against the character cell the BIOS shapes assume:
// 8 lines on colour (0x0607 is the underline), 14 on monochrome (0x0B0C).
CursorShape cursor_shape(const board::Video& video) {
    if (!video.cursor_visible() || video.cursor_cell() >= cells) return CursorShape::hidden;
    const int start = video.cursor_start_line() & 0x1F;
    const int end = video.cursor_end_line() & 0x1F;
    if (start > end) return CursorShape::hidden;
    const int height = video.monochrome() ? 14 : 8;
    return start >= height / 2 ? CursorShape::underline : CursorShape::block;
}

std::string cursor_text(const board::Video& video) {
    const CursorShape shape = cursor_shape(video);
    if (shape == CursorShape::hidden) return "cursor hidden";
    const int cell = video.cursor_cell();
    return "cursor at row " + std::to_string(cell / columns) + ", column " + std::to_string(cell % columns) + ", " +
           (shape == CursorShape::block ? "block" : "underline");
}

std::string screen_text(const board::Video& video, bool attributes) {
    if (!attributes) {
        std::string s;
        for (int r = 0; r < rows; ++r) s += cp437::to_utf8(video.row_text(r)) + "\n";
        return s;
    }
    // Rows of exactly 80 bytes and a newline, characters then attributes;
    // a character row may hold 0x0A itself, so it is cut by length.
    const std::string raw = video.text_with_attributes();
    std::string s;
    size_t at = 0;
    for (int r = 0; r < rows; ++r) {
        s += cp437::to_utf8(raw.substr(at, columns)) + "\n";
        at += columns + 1;
        s += raw.substr(at, columns + 1);
        at += columns + 1;
    }
    return s + raw.substr(at);
}

std::string board_status(board::Machine& machine) {
    // "IF", the flag's name: spelt out, the line of a part being written
    // ran past 80 columns.
    return machine.hardware_status() + " | IF " + (machine.cpu().interrupts_enabled ? "on" : "off");
}

}  // namespace runner
