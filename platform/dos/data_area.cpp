// The program's data area: last in the image, zeroed by the start-up code.
#include "shell/state.h"

namespace {
__attribute__((section(".dataarea"), used)) ProgramState data_area;
}

ProgramState& state() { return data_area; }
