// Machine access for the flash subsystem: the I/O delay, caches, the A20
// gate, 4 GB data segments, the 8254 timebase.
#pragma once
#include <stdint.h>

// One 16-bit write to port 0xEB, which no device decodes: an ISA cycle of
// delay after a port access or a flash command byte.
void io_delay();
