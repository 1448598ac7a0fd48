// The least time the board's hardware needs for each operation: the bus
// cycles the work cannot do without, at the board's ISA timings, and the
// part's write cycles with the end of each page's byte-load window.
#pragma once
#include "host/board/devices/flash_chip.h"

namespace bench {

enum class Operation { backup, verify, upload };

double physical_limit_s(Operation operation, const board::ChipTraits& chip);

}  // namespace bench
