#include "board/flash_chip.h"

namespace board {

uint8_t FlashChip::read(uint32_t offset, uint64_t) { return cells_.at(offset); }
void FlashChip::write(uint32_t, uint8_t, uint64_t) {}

}  // namespace board
