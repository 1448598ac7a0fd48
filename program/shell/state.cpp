#include "program/shell/state.h"

#include "program/platform/program.h"

static_assert(sizeof(ProgramState) <= platform::data_area_bytes, "the program's data fits its area");

ProgramState& state() { return *static_cast<ProgramState*>(platform::data_area()); }

VideoSetup& video_setup() { return state().video; }

OperationData& operation_data() { return state(); }
