// The program's data area: one record, zero at start, made of each layer's
// part. It lies last in the image, so the working buffer can start at the
// first paragraph after it.
#pragma once
#include <stdint.h>

#include "program/operations/operation_data.h"
#include "program/screen/text_screen.h"

struct alignas(16) ProgramState : OperationData {
    VideoSetup video;
    uint8_t current_item;
    uint16_t psp_segment;
    uint32_t saved_int23;
    uint32_t saved_int24;
};

ProgramState& state();
