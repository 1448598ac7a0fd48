// What the loader and the program image provide: the PSP, the program's
// data area, and the addresses of the two interrupt handlers.
#pragma once
#include <stdint.h>

namespace platform {

uint16_t psp_segment();

// The program's data area: zeroed before any C++ runs, last in the image
// and a whole number of paragraphs long, so the first free paragraph
// follows it. What it holds is the program's business.
constexpr uint16_t data_area_bytes = 256;
void* data_area();
// Vector table entries as offset in the low word, segment in the high word.
uint32_t ctrl_c_handler_vector();
uint32_t critical_error_handler_vector();

}  // namespace platform
