// The board's text screen as people read it: UTF-8 rows, the cursor, and a
// line about the board's own state.
#pragma once
#include <string>

#include "host/board/machine.h"

namespace runner {

enum class CursorShape { hidden, underline, block };

CursorShape cursor_shape(const board::Video& video);
// "cursor hidden", or "cursor at row 17, column 22, underline".
std::string cursor_text(const board::Video& video);
// 25 rows of 80 glyphs; with attributes, each row followed by its
// attribute letters and a legend at the end (as Video::text_with_attributes).
std::string screen_text(const board::Video& video, bool attributes);
// The board's state beside the screen: the flash part's mode, A20, the
// virtual time and the interrupt flag.
std::string board_status(board::Machine& machine);

}  // namespace runner
