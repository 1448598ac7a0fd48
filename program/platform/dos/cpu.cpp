// Processor and port primitives of the real-mode build.
#include "program/platform/cpu.h"

namespace platform {

uint8_t port_in8(uint16_t port) {
    uint8_t v;
    asm volatile("inb %w1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

uint16_t port_in16(uint16_t port) {
    uint16_t v;
    asm volatile("inw %w1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

uint32_t port_in32(uint16_t port) {
    uint32_t v;
    asm volatile("inl %w1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

void port_out8(uint16_t port, uint8_t value) { asm volatile("outb %0, %w1" : : "a"(value), "Nd"(port)); }

void port_out16(uint16_t port, uint16_t value) { asm volatile("outw %0, %w1" : : "a"(value), "Nd"(port)); }

void port_out32(uint16_t port, uint32_t value) { asm volatile("outl %0, %w1" : : "a"(value), "Nd"(port)); }

void interrupts_off() { asm volatile("cli" ::: "memory"); }
void interrupts_on() { asm volatile("sti" ::: "memory"); }

uint16_t interrupt_state_save_and_mask() {
    uint32_t flags;
    asm volatile("pushfl\n\tpopl %0\n\tcli" : "=r"(flags) : : "memory");
    return static_cast<uint16_t>(flags);
}

void interrupt_state_restore(uint16_t saved) {
    uint32_t flags = saved;
    asm volatile("pushl %0\n\tpopfl" : : "r"(flags) : "memory", "cc");
}

void cache_flush() { asm volatile("wbinvd" ::: "memory"); }

void halt() { asm volatile("hlt" ::: "memory"); }

uint16_t machine_status_word() {
    uint16_t msw;
    asm volatile("smsw %0" : "=r"(msw));
    return msw;
}

void flat_mode_switch(const void* gdt, uint16_t selector) {
    asm volatile(
        "lgdtl (%0)\n\t"
        "pushw %%ds\n\t"  // remember DS
        "movl %%cr0, %%eax\n\t"
        "orb $1, %%al\n\t"  // protection enable
        "movl %%eax, %%cr0\n\t"
        "jmp 1f\n"  // empty the prefetch queue
        "1:\n\t"
        "movw %w1, %%ds\n\t"  // hidden base 0, limit 4 GB
        "movw %w1, %%es\n\t"
        "andb $0xFE, %%al\n\t"
        "movl %%eax, %%cr0\n\t"
        "jmp 2f\n"
        "2:\n\t"
        "popw %%ds\n\t"   // real-mode base again, limit stays
        "pushw %%ds\n\t"  // compiled code wants ES = DS
        "popw %%es"
        :
        : "r"(gdt), "r"(selector)
        : "eax", "memory", "cc");
}

uint32_t linear_address(const void* object) {
    uint16_t cs;
    asm("movw %%cs, %0" : "=r"(cs));
    return (static_cast<uint32_t>(cs) << 4) + static_cast<uint16_t>(reinterpret_cast<uint32_t>(object));
}

}  // namespace platform
