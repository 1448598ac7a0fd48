// What the flash part saw that the program should never make it see, as
// t29board prints it at the end of a run for people and campaigns.
#pragma once
#include <string>

#include "board/machine.h"

namespace runner {

// "dropped while busy: none", or the writes the part lost in its write
// cycles, grouped into command sequences and page loads with their times.
std::string dropped_while_busy_line(const board::FlashChip& flash);
// "flash changed outside programming: none", or "...: page 0xAA, page 0x55".
std::string changed_outside_programming_line(board::Machine& machine);

}  // namespace runner
