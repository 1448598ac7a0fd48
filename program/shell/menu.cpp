#include "program/shell/menu.h"

#include "program/operations/operations.h"
#include "program/platform/services.h"
#include "program/screen/prompts.h"
#include "program/shell/start.h"
#include "program/shell/state.h"

namespace {

struct MenuEntry {
    const TextItem* label;  // " n. Name ": digit n selects the entry
    const TextItem* description;
    void (*action)();
    bool leaves = false;  // the entry a failed start selects
};

constexpr MenuEntry menu[] = {
    {&item::label_backup, &item::desc_backup, run_backup},
    {&item::label_verify, &item::desc_verify, run_verify},
    {&item::label_upload, &item::desc_upload, run_upload},
    {&item::label_exit, &item::desc_exit, exit_program, true},
};

constexpr uint8_t menu_entries = sizeof menu / sizeof menu[0];
static_assert(menu_entries >= 1 && menu_entries <= 9, "a single digit selects each entry");

constexpr uint8_t leaving_entry() {
    for (uint8_t i = 0; i < menu_entries; ++i) {
        if (menu[i].leaves) return i;
    }
    return menu_entries;
}
constexpr uint8_t exit_entry = leaving_entry();
static_assert(exit_entry < menu_entries, "the menu has a way out");

constexpr uint8_t hint_row = 17;
constexpr uint8_t running_highlight = 0x71;  // blue on light grey
constexpr uint16_t colour_crtc_port = 0x3D4;

constexpr uint8_t character_of(uint16_t key) { return static_cast<uint8_t>(key); }

bool is_down(uint16_t key) { return key == 0x5000 || key == 0x50E0; }
bool is_up(uint16_t key) { return key == 0x4800 || key == 0x48E0; }
bool is_enter(uint16_t key) { return key == 0x1C0D || key == 0xE00D; }

const TextItem& current_label() { return *menu[state().current_item].label; }

void mark_running_entry() {
    VideoSetup& v = state().video;
    if (v.crtc_port != colour_crtc_port) return;
    const uint8_t normal = v.normal_attribute;
    const uint8_t highlight = v.highlight_attribute;
    v.highlight_attribute = running_highlight;
    show_item_highlighted(current_label());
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
        } else if (c >= '1' && c < '1' + menu_entries) {
            select_item(static_cast<uint8_t>(c - '1'));
        }
    }
}

void draw_menu() {
    for (const MenuEntry& entry : menu) {
        show_item(*entry.label);
        show_item(*entry.description);
    }
}

void select_item(uint8_t n) {
    show_item(current_label());
    state().current_item = n;
    show_item_highlighted(current_label());
}

void run_selected() {
    clear_row(hint_row);
    mark_running_entry();
    run_menu_action(menu[state().current_item].action);
}

void run_menu_action(void (*action)()) {
    action();
    restore_menu_line();
}

void restore_menu_line() {
    show_item_highlighted(current_label());
    clear_row(hint_row);
    show_item(item::enter_hint);
}

void select_exit_entry() { select_item(exit_entry); }
