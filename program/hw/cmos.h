// The CMOS RAM behind ports 0x70 and 0x71.
#pragma once
#include <stdint.h>

// Writes one location with the NMI kept masked (index bit 7).
void cmos_write(uint8_t location, uint8_t value);
