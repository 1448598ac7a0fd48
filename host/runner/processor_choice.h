// The processor a run gets: strict or not, and what the environment asks
// of the engine.
#pragma once
#include "host/runner/engine/emulator.h"

namespace runner {

// T29BOARD_PLAIN_UNICORN in the environment turns the takeover of
// Unicorn's code-write check off, and T29BOARD_EVERY_PASS takes no wait
// loop at once, each to tell a fault of ours from one of the emulator's.
// The engine reads no environment: t29board and the rehearsal ask here.
ProcessorConfig processor_config(bool strict);

}  // namespace runner
