// In-process build: the data area lives in the board's conventional memory,
// where a DOS load would put it, so that DOS calls see its names.
#include "host/sim/sim.h"
#include "program/platform/program.h"

void* platform::data_area() {
    auto& m = platform::sim::machine();
    return m.memory().pointer(m.layout().data_area);
}
