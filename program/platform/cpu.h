// Processor and port primitives. The only way the program reaches the
// processor's privileged state and the I/O space.
#pragma once
#include <stdint.h>

namespace platform {

uint8_t port_in8(uint16_t port);
uint16_t port_in16(uint16_t port);
uint32_t port_in32(uint16_t port);
void port_out8(uint16_t port, uint8_t value);
void port_out16(uint16_t port, uint16_t value);
void port_out32(uint16_t port, uint32_t value);

void interrupts_off();  // CLI
void interrupts_on();   // STI
// FLAGS with the interrupt bit, for masking a short spell and putting the
// caller's state back afterwards.
uint16_t interrupt_state_save_and_mask();
void interrupt_state_restore(uint16_t saved);

// One 16-bit write to port 0xEB, which no device decodes: an ISA cycle of
// delay after a port access or a flash command byte.
void io_delay();

void cache_flush();              // WBINVD
void halt();                     // one HLT; returns if an interrupt ends it
uint16_t machine_status_word();  // SMSW

// LGDT from the 6-byte pseudo-descriptor at the start of `gdt`, CR0.PE on,
// DS and ES loaded with `selector`, PE off, DS reloaded with its real-mode
// value. ES is put back to DS by the asm before compiled code runs again;
// its 4 GB limit stays.
void flat_mode_switch(const void* gdt, uint16_t selector);

// Physical address of an object of the program (segment * 16 + offset).
uint32_t linear_address(const void* object);

}  // namespace platform
