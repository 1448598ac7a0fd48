// The in-process build of the program runs against a board::Machine.
#pragma once
#include <functional>

#include "host/board/machine.h"

namespace platform::sim {

// Every platform call from now on reaches `machine`.
void attach(board::Machine& machine);
board::Machine& machine();

// Loads the program as DOS would (its data area as DOS leaves memory that
// follows a .COM's file image: whatever was there) and runs `entry` until
// the board ends the run.
board::RunEnded run(const std::function<void()>& entry);

}  // namespace platform::sim
