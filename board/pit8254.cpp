#include "board/pit8254.h"

namespace board {

uint8_t Pit8254::read(uint16_t, uint64_t) { return 0; }
void Pit8254::write(uint16_t, uint8_t, uint64_t) {}

}  // namespace board
