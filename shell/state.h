// The program's state: one data area, zero at start, in this order.
#pragma once
#include <stdint.h>

struct VideoSetup {
    uint8_t start_mode;
    uint16_t text_segment;
    uint16_t crtc_port;
    uint8_t normal_attribute;
    uint8_t highlight_attribute;
};

constexpr uint16_t name_capacity = 80;  // 79 characters and the NUL

struct alignas(16) ProgramState {
    VideoSetup video;
    uint8_t current_item;
    uint16_t psp_segment;
    uint32_t saved_int23;
    uint32_t saved_int24;
    char backup_file_name[name_capacity];
    char bios_file_name[name_capacity];
    uint32_t image_size;
    uint32_t working_buffer;  // physical addresses
    uint32_t save_buffer;
};

// The working buffer is the first paragraph after the data area.
static_assert(sizeof(ProgramState) % 16 == 0, "data area ends on a paragraph");

ProgramState& state();

constexpr uint32_t image_buffer_size = 0x20000;
