// The program's data area: last in the image, zeroed by the start-up code.
#include "program/platform/program.h"

namespace {
__attribute__((section(".dataarea"), used)) alignas(16) unsigned char area[platform::data_area_bytes];
}

void* platform::data_area() { return area; }
