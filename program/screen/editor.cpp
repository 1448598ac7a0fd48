#include "program/screen/editor.h"

#include "program/platform/memory.h"
#include "program/platform/services.h"
#include "program/screen/prompts.h"
#include "program/screen/text_screen.h"

namespace {

constexpr uint8_t field_row = 17;
constexpr uint8_t marker_column = 21;
constexpr uint8_t window_column = 22;
constexpr uint8_t window_width = 41;
constexpr uint8_t field_highlight = 0x78;  // dark grey on light grey
constexpr uint16_t colour_crtc_port = 0x3D4;

constexpr uint16_t bios_data_segment = 0x40;
constexpr uint16_t keyboard_flags_offset = 0x17;
constexpr uint16_t cursor_shape_offset = 0x60;
constexpr uint8_t flag_insert = 0x80;
constexpr uint8_t flag_ctrl = 0x04;
constexpr uint8_t block_start_line = 1;  // overwrite mode: a block cursor

constexpr uint8_t request_window = request_caller_text | request_highlighted;  // 0x98
constexpr uint8_t request_window_left = request_caller_text | request_normal;  // 0x88

struct Editor {
    char* name;
    uint8_t capacity;
    uint8_t cursor;
    uint8_t first;
    uint8_t flags;
    uint16_t saved_shape;
    bool name_changed;
    uint8_t window[1 + window_width];
};

uint8_t length_of(const char* name) {
    uint8_t n = 0;
    while (name[n] != '\0') ++n;
    return n;
}

bool insert_on(const Editor& e) { return (e.flags & flag_insert) != 0; }
bool ctrl_held(const Editor& e) { return (e.flags & flag_ctrl) != 0; }
bool at_end(const Editor& e) { return e.name[e.cursor] == '\0'; }

uint8_t read_keyboard_flags() { return platform::far_read8(bios_data_segment, keyboard_flags_offset); }

void draw_window(Editor& e, uint8_t from, uint8_t request) {
    const char* text = e.name + from;
    bool ended = false;
    for (uint8_t i = 0; i < window_width; ++i) {
        if (text[i] == '\0') ended = true;
        e.window[1 + i] = ended ? ' ' : static_cast<uint8_t>(text[i]);
    }
    e.window[0] = window_width;
    print_text(field_row, window_column, e.window, request);
}

void place_cursor(const Editor& e) {
    set_cursor_cell(static_cast<uint16_t>(cell_index(field_row, window_column) + e.cursor - e.first));
}

void scroll_right(Editor& e) {
    const uint8_t last_cell = window_width - 1;
    if (e.cursor >= window_width && e.cursor - last_cell > e.first) {
        e.first = static_cast<uint8_t>(e.cursor - last_cell);
    }
}

void scroll_left(Editor& e) {
    if (e.cursor < e.first) e.first = e.cursor;
}

// Moves the name from `from` on, NUL included, to start at `to` (to < from).
void pull_left(char* name, uint8_t to, uint8_t from) {
    do {
        name[to++] = name[from];
    } while (name[from++] != '\0');
}

void move_right(Editor& e) {
    if (at_end(e)) return;
    ++e.cursor;
    scroll_right(e);
}

void move_left(Editor& e) {
    if (e.cursor == 0) return;
    --e.cursor;
    scroll_left(e);
}

void go_to_start(Editor& e) {
    if (e.cursor == 0) return;
    e.cursor = 0;
    e.first = 0;
}

void go_to_end(Editor& e) {
    const uint8_t length = length_of(e.name);
    if (e.cursor == length) return;
    e.cursor = length;
    scroll_right(e);
}

void delete_to_start(Editor& e) {
    if (e.cursor == 0) return;
    pull_left(e.name, 0, e.cursor);
    e.cursor = 0;
    e.first = 0;
    e.name_changed = true;
}

void cut_at_cursor(Editor& e) {
    if (at_end(e)) return;
    e.name[e.cursor] = '\0';
    e.name_changed = true;
}

void delete_at_cursor(Editor& e) {
    if (at_end(e)) return;
    pull_left(e.name, e.cursor, static_cast<uint8_t>(e.cursor + 1));
    e.name_changed = true;
}

void delete_before_cursor(Editor& e) {
    if (e.cursor == 0) return;
    pull_left(e.name, static_cast<uint8_t>(e.cursor - 1), e.cursor);
    --e.cursor;
    scroll_left(e);
    e.name_changed = true;
}

// Ctrl may still be down from a Ctrl+Home the keyboard reported late.
void home_key(Editor& e) { ctrl_held(e) ? delete_to_start(e) : go_to_start(e); }
void end_key(Editor& e) { ctrl_held(e) ? cut_at_cursor(e) : go_to_end(e); }
void backspace_key(Editor& e) { insert_on(e) ? delete_before_cursor(e) : move_left(e); }

void type_character(Editor& e, char c) {
    const uint8_t last = static_cast<uint8_t>(e.capacity - 1);  // where only the NUL may go
    if (e.cursor >= last) return;
    if (e.cursor == last - 1 || at_end(e)) {
        e.name[e.cursor] = c;
        e.name[e.cursor + 1] = '\0';
    } else if (!insert_on(e)) {
        e.name[e.cursor] = c;
    } else {
        // A full name gives up its last character to make room.
        e.name[last - 1] = '\0';
        for (uint8_t i = static_cast<uint8_t>(length_of(e.name) + 1); i > e.cursor; --i) {
            e.name[i] = e.name[i - 1];
        }
        e.name[e.cursor] = c;
    }
    ++e.cursor;
    scroll_right(e);
    e.name_changed = true;
}

using Action = void (*)(Editor&);

struct KeyAction {
    uint16_t code;
    Action action;
};

// Full key codes; each cursor key comes from the keypad (character 0x00) or
// the separate cursor block (character 0xE0).
constexpr KeyAction key_actions[] = {
    {0x4D00, move_right},       {0x4DE0, move_right},        // Right
    {0x4B00, move_left},        {0x4BE0, move_left},         // Left
    {0x4700, home_key},         {0x47E0, home_key},          // Home
    {0x7700, delete_to_start},  {0x77E0, delete_to_start},   // Ctrl+Home
    {0x4F00, end_key},          {0x4FE0, end_key},           // End
    {0x7500, cut_at_cursor},    {0x75E0, cut_at_cursor},     // Ctrl+End
    {0x5300, delete_at_cursor}, {0x53E0, delete_at_cursor},  // Delete
};

constexpr uint8_t char_enter = 0x0D;
constexpr uint8_t char_escape = 0x1B;
constexpr uint8_t char_backspace = 0x08;
constexpr uint8_t char_space = 0x20;
constexpr uint8_t char_last_typed = 0x7F;  // Ctrl+Backspace types it too

enum class KeyResult : uint8_t { go_on, accepted, abandoned };

KeyResult act_on_key(Editor& e, uint16_t key) {
    for (const KeyAction& k : key_actions) {
        if (k.code == key) {
            k.action(e);
            return KeyResult::go_on;
        }
    }
    const auto c = static_cast<uint8_t>(key);
    if (c == char_enter) return KeyResult::accepted;
    if (c == char_escape) return KeyResult::abandoned;
    if (c == char_backspace) {
        backspace_key(e);
    } else if (c == char_space) {
        move_right(e);  // a blank is never part of a name
    } else if (c > char_space && c <= char_last_typed) {
        type_character(e, static_cast<char>(c));
    }
    return KeyResult::go_on;
}

void follow_insert_state(Editor& e) {
    const uint8_t flags = read_keyboard_flags();
    if (((flags ^ e.flags) & flag_insert) != 0) {
        const auto end_line = static_cast<uint8_t>(e.saved_shape);
        if ((flags & flag_insert) != 0) {
            platform::video_set_cursor_shape(static_cast<uint8_t>(e.saved_shape >> 8), end_line);
        } else {
            platform::video_set_cursor_shape(block_start_line, end_line);
        }
    }
    e.flags = flags;
}

void start(Editor& e) {
    const uint8_t length = length_of(e.name);
    e.first = 0;
    e.cursor = length < window_width ? length : 0;
    e.flags = static_cast<uint8_t>(read_keyboard_flags() | flag_insert);
    platform::far_write8(bios_data_segment, keyboard_flags_offset, e.flags);
    e.saved_shape = platform::far_read16(bios_data_segment, cursor_shape_offset);
    show_item(item::filename_label);
    fill_cells(field_row, marker_column, 1, ' ', request_highlighted);
    draw_window(e, e.first, request_window);
    place_cursor(e);
}

void leave(Editor& e) {
    platform::video_set_cursor_shape(static_cast<uint8_t>(e.saved_shape >> 8), static_cast<uint8_t>(e.saved_shape));
    fill_cells(field_row, marker_column, 1, ' ', request_normal);
    draw_window(e, 0, request_window_left);
    set_cursor_cell(hidden_cursor_cell);
}

}  // namespace

EditOutcome edit_line(char* name, uint8_t capacity) {
    Editor e{};
    e.name = name;
    e.capacity = capacity;
    start(e);
    for (;;) {
        follow_insert_state(e);
        if (!platform::key_waiting()) continue;
        const uint16_t key = platform::key_read();
        const uint8_t first = e.first;
        const uint8_t cursor = e.cursor;
        e.name_changed = false;
        const KeyResult result = act_on_key(e, key);
        if (result != KeyResult::go_on) {
            leave(e);
            return result == KeyResult::accepted ? EditOutcome::accepted : EditOutcome::abandoned;
        }
        if (e.name_changed || e.first != first) draw_window(e, e.first, request_window);
        if (e.cursor != cursor || e.first != first) place_cursor(e);
    }
}

bool input_file_name(char* name) {
    VideoSetup& v = video_setup();
    const uint8_t normal = v.normal_attribute;
    const uint8_t highlight = v.highlight_attribute;
    if (v.crtc_port == colour_crtc_port) v.highlight_attribute = field_highlight;
    const EditOutcome outcome = edit_line(name, name_capacity);
    v.normal_attribute = normal;
    v.highlight_attribute = highlight;
    return outcome == EditOutcome::accepted && name[0] != '\0';
}
