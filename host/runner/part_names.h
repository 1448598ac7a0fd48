// The flash parts of the board's table as people name them: by their
// codes ("1F:D5") or their part names.
#pragma once
#include <string>

#include "host/board/devices/flash_kinds.h"

namespace runner {

// "1F:D5", or "unknown" for a part of no accepted kind.
std::string chip_id(const board::ChipTraits& traits);
// A kind of the board's table by its codes ("1F:D5") or its part name,
// in any case. Throws UsageError naming the kinds there are.
board::ChipKind chip_kind(const std::string& text);

}  // namespace runner
