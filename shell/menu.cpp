#include "shell/menu.h"

#include "operations/operations.h"
#include "platform/services.h"
#include "screen/prompts.h"
#include "shell/start.h"
#include "shell/state.h"

namespace {

constexpr uint8_t menu_entries = 4;
constexpr uint8_t running_highlight = 0x71;  // blue on light grey
constexpr uint16_t colour_crtc_port = 0x3D4;

using Action = void (*)();
constexpr Action actions[menu_entries] = {run_backup, run_verify, run_upload, exit_program};

constexpr uint8_t character_of(uint16_t key) { return static_cast<uint8_t>(key); }

bool is_down(uint16_t key) { return key == 0x5000 || key == 0x50E0; }
bool is_up(uint16_t key) { return key == 0x4800 || key == 0x48E0; }
bool is_enter(uint16_t key) { return key == 0x1C0D || key == 0xE00D; }

void mark_running_entry() {
    VideoSetup& v = state().video;
    if (v.crtc_port != colour_crtc_port) return;
    const uint8_t normal = v.normal_attribute;
    const uint8_t highlight = v.highlight_attribute;
    v.highlight_attribute = running_highlight;
    show_item_highlighted(*menu_labels[state().current_item]);
    v.normal_attribute = normal;
    v.highlight_attribute = highlight;
}

}  // namespace

void menu_loop() {
    state().current_item = 0;
    restore_menu_line();
    for (;;) {
        const uint16_t key = platform::key_read();
        const uint8_t current = state().current_item;
        const uint8_t c = character_of(key);
        if (is_down(key)) {
            select_item(static_cast<uint8_t>((current + 1) % menu_entries));
        } else if (is_up(key)) {
            select_item(static_cast<uint8_t>((current + menu_entries - 1) % menu_entries));
        } else if (is_enter(key)) {
            run_selected();
        } else if (c >= '1' && c <= '4') {
            select_item(static_cast<uint8_t>(c - '1'));
        }
    }
}

void select_item(uint8_t n) {
    show_item(*menu_labels[state().current_item]);
    state().current_item = n;
    show_item_highlighted(*menu_labels[n]);
}

void run_selected() {
    clear_row(17);
    mark_running_entry();
    actions[state().current_item]();
}
