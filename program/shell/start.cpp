#include "program/shell/start.h"

#include "program/flash/identify.h"
#include "program/platform/cpu.h"
#include "program/platform/memory.h"
#include "program/platform/program.h"
#include "program/platform/services.h"
#include "program/screen/prompts.h"
#include "program/screen/text_screen.h"
#include "program/shell/menu.h"
#include "program/shell/state.h"

namespace {

constexpr uint8_t int23 = 0x23;
constexpr uint8_t int24 = 0x24;
constexpr uint16_t both_buffers_paragraphs = 0x4000;  // 256 KB

struct DisplayKind {
    uint8_t mode;
    uint16_t text_segment;
    uint16_t crtc_port;
    uint8_t normal_attribute;
    uint8_t highlight_attribute;
    bool title_panel;
};

// Indexed by HardwareCheck.
constexpr Failure hardware_refusals[] = {nullptr, &group::triton, &group::flash_29c010};

constexpr DisplayKind monochrome{7, 0xB000, 0x3B4, 0x07, 0x70, false};
constexpr DisplayKind colour{3, 0xB800, 0x3D4, 0x1B, 0x20, true};
constexpr uint8_t title_attribute = 0x78;

const DisplayKind& display_kind() {
    const uint8_t equipment = platform::far_read8(0x40, 0x10);
    return (equipment & 0x30) == 0x30 ? monochrome : colour;
}

void write_vector(uint8_t n, uint32_t vector) { platform::far_write32(0, static_cast<uint16_t>(n * 4), vector); }

void take_over_handlers(ProgramState& s) {
    s.saved_int23 = platform::far_read32(0, int23 * 4);
    s.saved_int24 = platform::far_read32(0, int24 * 4);
    write_vector(int23, platform::ctrl_c_handler_vector());
    write_vector(int24, platform::critical_error_handler_vector());
}

void draw_title(const DisplayKind& kind) {
    VideoSetup& v = video_setup();
    const uint8_t normal = v.normal_attribute;
    const uint8_t highlight = v.highlight_attribute;
    if (kind.title_panel) {
        v.normal_attribute = title_attribute;
        for (uint8_t row = 2; row <= 8; ++row) fill_cells(row, 17, 46, ' ', request_normal);
    }
    draw_box(2, 18, 8, 61);
    show_group(group::title);
    v.normal_attribute = normal;
    v.highlight_attribute = highlight;
}

}  // namespace

extern "C" void start_program() {
    // The start-up code has masked interrupts, set up the stack and zeroed
    // the data area.
    platform::interrupts_off();
    ProgramState& s = state();
    s.psp_segment = platform::psp_segment();
    s.working_buffer = platform::linear_address(&s) + platform::data_area_bytes;
    s.save_buffer = s.working_buffer + image_buffer_size;
    s.backup_file_name[0] = '\0';
    s.bios_file_name[0] = '\0';
    take_over_handlers(s);
    platform::interrupts_on();

    s.video.start_mode = platform::video_get_mode();
    const DisplayKind& kind = display_kind();
    s.video.text_segment = kind.text_segment;
    s.video.crtc_port = kind.crtc_port;
    s.video.normal_attribute = kind.normal_attribute;
    s.video.highlight_attribute = kind.highlight_attribute;
    platform::video_set_mode(kind.mode);
    set_cursor_cell(hidden_cursor_cell);
    clear_screen();
    draw_title(kind);
    draw_menu();

    const Failure failure = check_environment();
    if (failure == nullptr) menu_loop();
    show_group(*failure);
    select_exit_entry();
    wait_key();
    exit_program();
}

Failure check_environment() {
    if ((platform::machine_status_word() & 0x0001) != 0) return &group::protected_mode;
    const ProgramState& s = state();
    const uint16_t end = platform::far_read16(s.psp_segment, 2);
    // 32-bit: past 0xFFFF no 16-bit end of memory can be enough.
    const uint32_t needed = (s.working_buffer >> 4) + both_buffers_paragraphs;
    if (end <= needed) return &group::memory;
    return hardware_refusals[static_cast<uint8_t>(check_hardware(s.save_buffer))];
}

void exit_program() {
    const ProgramState& s = state();
    platform::video_set_mode(s.video.start_mode);
    platform::interrupts_off();
    write_vector(int23, s.saved_int23);
    write_vector(int24, s.saved_int24);
    platform::interrupts_on();
    platform::dos_terminate(0);
}
