#include "program/screen/prompts.h"

#include "program/platform/services.h"

void clear_row(uint8_t row) { fill_cells(row, 1, 78, ' ', request_normal); }

uint16_t wait_key() {
    // Keys typed before the question are never its answer.
    while (platform::key_waiting()) platform::key_read();
    return platform::key_read();
}

bool confirm_yes(EndPosition end) {
    set_cursor_cell(cell_index(end));
    const auto character = static_cast<uint8_t>(wait_key());
    set_cursor_cell(hidden_cursor_cell);
    if (character == 'Y' || character == 'y') {
        fill_cells(end.row, end.column, 1, 'Y', request_normal);
        return true;
    }
    clear_row(prompt_row);
    return false;
}

bool confirm_yes(const TextGroup& prompt) { return confirm_yes(show_group(prompt)); }

void show_result(const TextGroup& result) {
    clear_row(result_row);
    show_group(result);
    wait_key();
    clear_row(closing_row);
    clear_row(result_row);
    clear_row(prompt_row);
}
