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
// True when the 8042 took the whole output-port write; nobody needs to look.
bool enable_a20();
void enter_flat_mode();
void start_timebase();
uint16_t read_timer();
// True when the count has run down 12000 ticks or more from `start` to
// `now`, through 0 if need be.
bool ten_ms_elapsed(uint16_t start, uint16_t now);
void delay_10ms();

// The preamble up to the bridge: A20 twice, flat mode, timebase. Interrupts
// are off from its first step.
void prepare_flash_access();
// The whole preamble of an access that does not identify the bridge.
void open_flash_access();
// The end of a read-only access: BIOS writes closed, interrupts on.
void close_flash_access();
