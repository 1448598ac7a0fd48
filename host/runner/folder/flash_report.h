// What the flash part saw that the program should never make it see, as
// t29board prints it at the end of a run for people and campaigns.
#pragma once
#include <string>

#include "host/board/machine.h"

namespace runner {

// "dropped while busy: none", or the writes the part lost in its write
// cycles, grouped into command sequences and page loads with where they
// fell and their times: "a command sequence (6 writes) in pass 2 at
// 1.500000 s", "... during start-up at ...", "... after pass 1 at ...".
std::string dropped_while_busy_line(const board::FlashChip& flash);
// "flash at the end: writing page 301 of 1024, protection off, at 72.3 s":
// the state the part was left in, which a halt may leave mid-cycle, and
// the board time.
std::string flash_at_end_line(board::Machine& machine);
// The same after a run that the board folder could not follow: what the
// folder keeps, which is what the next start takes up, not what the part
// in memory had gone on to.
std::string kept_flash_at_end_line(bool protection_on, uint64_t now_ns);
// "flash readings: write-cycle=none, commit=128th", the readings of the
// part that are not the defaults; empty when all are.
std::string flash_readings_line(const board::FlashChip& flash);
// "flash changed outside programming: none", or "...: page 0xAA, page 0x55".
std::string changed_outside_programming_line(board::Machine& machine);

}  // namespace runner
