// Machine access for the flash subsystem: the I/O delay, the cache flush,
// the A20 gate, 4 GB data segments and the 8254 timebase, and the preamble
// that opens every flash access.
#pragma once
#include <stdint.h>

// One 16-bit write to port 0xEB, which no device decodes: an ISA cycle of
// delay after a port access or a flash command byte.
void io_delay();
void flush_caches();
// True: the 8042 took its input buffer; false: 65536 status reads ran out.
bool kbc_wait_ready();
bool enable_a20();
void enter_flat_mode();
void start_timebase();
uint16_t read_timer();
void delay_10ms();
