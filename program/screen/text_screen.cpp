#include "program/screen/text_screen.h"

#include "program/platform/cpu.h"
#include "program/platform/memory.h"

namespace {

uint8_t attribute_for(uint8_t request, uint8_t attribute) {
    if ((request & request_attribute) == 0) return attribute;
    const VideoSetup& v = video_setup();
    return (request & request_highlight) != 0 ? v.highlight_attribute : v.normal_attribute;
}

void store_cell(uint16_t index, uint8_t character, uint8_t attribute) {
    platform::far_write16(video_setup().text_segment, static_cast<uint16_t>(2 * index),
                          static_cast<uint16_t>(attribute << 8 | character));
}

EndPosition end_after(uint16_t next_index) {
    return {static_cast<uint8_t>(next_index / 80), static_cast<uint8_t>(next_index % 80)};
}

void crtc_write(uint8_t index, uint8_t value) {
    const uint16_t port = video_setup().crtc_port;
    platform::port_out8(port, index);
    platform::io_delay();
    platform::port_out8(static_cast<uint16_t>(port + 1), value);
    platform::io_delay();
}

}  // namespace

EndPosition fill_cells(uint8_t row, uint8_t column, uint16_t count, uint8_t character, uint8_t request,
                       uint8_t attribute) {
    const uint8_t a = attribute_for(request, attribute);
    uint16_t index = cell_index(row, column);
    for (uint16_t i = 0; i < count; ++i) store_cell(index++, character, a);
    return end_after(index);
}

EndPosition print_text(uint8_t row, uint8_t column, const uint8_t* text, uint8_t request, uint8_t attribute) {
    const uint8_t a = attribute_for(request, attribute);
    uint16_t index = cell_index(row, column);
    for (uint8_t i = 1; i <= text[0]; ++i) store_cell(index++, text[i], a);
    return end_after(index);
}

void clear_screen() { fill_cells(0, 0, screen_cells, ' ', request_normal); }

void draw_box(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right) {
    const auto inner = static_cast<uint16_t>(right - left - 1);
    EndPosition p = fill_cells(top, left, 1, 0xDA, request_normal);  // top left corner
    p = fill_cells(p.row, p.column, inner, 0xC4, request_normal);
    fill_cells(p.row, p.column, 1, 0xBF, request_normal);
    for (uint8_t row = static_cast<uint8_t>(top + 1); row < bottom; ++row) {
        fill_cells(row, left, 1, 0xB3, request_normal);
        fill_cells(row, right, 1, 0xB3, request_normal);
    }
    p = fill_cells(bottom, left, 1, 0xC0, request_normal);
    p = fill_cells(p.row, p.column, inner, 0xC4, request_normal);
    fill_cells(p.row, p.column, 1, 0xD9, request_normal);
}

void set_cursor_cell(uint16_t cell) {
    // No interrupt handler may use the CRTC between an index and its data.
    const uint16_t saved = platform::interrupt_state_save_and_mask();
    crtc_write(0x0E, static_cast<uint8_t>(cell >> 8));  // cursor location high
    crtc_write(0x0F, static_cast<uint8_t>(cell));       // cursor location low
    platform::interrupt_state_restore(saved);
}
