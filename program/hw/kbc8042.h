// The 8042 keyboard controller: the A20 gate behind its output port, and
// the keyboard bytes the restart waits for at the controller itself.
#pragma once
#include <stdint.h>

// True: the 8042 took its input buffer; false: 65536 status reads ran out.
bool kbc_wait_ready();
// True when the 8042 took the whole output-port write; nobody needs to look.
bool enable_a20();
// A keyboard byte waits in the output buffer.
bool kbc_byte_waiting();
uint8_t kbc_read_byte();
