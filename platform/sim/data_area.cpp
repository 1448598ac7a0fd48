// In-process build: the data area lives in the board's conventional memory,
// where a DOS load would put it, so that DOS calls see its names.
#include "shell/state.h"
#include "platform/sim/sim.h"

ProgramState& state() {
    auto& m = platform::sim::machine();
    return *reinterpret_cast<ProgramState*>(m.memory().pointer(m.layout().data_area));
}
