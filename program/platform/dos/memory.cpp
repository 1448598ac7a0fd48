// Memory primitives of the real-mode build. Every routine loads ES for its
// own access and puts it back before compiled code runs again: the code the
// compiler generates assumes ES = DS.
#include "program/platform/memory.h"

namespace platform {

uint8_t far_read8(uint16_t segment, uint16_t offset) {
    uint8_t v;
    asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tmovb %%es:(%2), %0\n\tpopw %%es"
                 : "=q"(v)
                 : "r"(segment), "r"(static_cast<uint32_t>(offset))
                 : "memory");
    return v;
}

uint16_t far_read16(uint16_t segment, uint16_t offset) {
    uint16_t v;
    asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tmovw %%es:(%2), %0\n\tpopw %%es"
                 : "=r"(v)
                 : "r"(segment), "r"(static_cast<uint32_t>(offset))
                 : "memory");
    return v;
}

uint32_t far_read32(uint16_t segment, uint16_t offset) {
    uint32_t v;
    asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tmovl %%es:(%2), %0\n\tpopw %%es"
                 : "=r"(v)
                 : "r"(segment), "r"(static_cast<uint32_t>(offset))
                 : "memory");
    return v;
}

void far_write8(uint16_t segment, uint16_t offset, uint8_t value) {
    asm volatile("pushw %%es\n\tmovw %w0, %%es\n\tmovb %2, %%es:(%1)\n\tpopw %%es"
                 :
                 : "r"(segment), "r"(static_cast<uint32_t>(offset)), "q"(value)
                 : "memory");
}

void far_write16(uint16_t segment, uint16_t offset, uint16_t value) {
    asm volatile("pushw %%es\n\tmovw %w0, %%es\n\tmovw %2, %%es:(%1)\n\tpopw %%es"
                 :
                 : "r"(segment), "r"(static_cast<uint32_t>(offset)), "r"(value)
                 : "memory");
}

void far_write32(uint16_t segment, uint16_t offset, uint32_t value) {
    asm volatile("pushw %%es\n\tmovw %w0, %%es\n\tmovl %2, %%es:(%1)\n\tpopw %%es"
                 :
                 : "r"(segment), "r"(static_cast<uint32_t>(offset)), "r"(value)
                 : "memory");
}

// Physical access: ES = 0 (base 0) keeps the 4 GB limit that the flat-mode
// switch gave it, so a 32-bit offset reaches any physical address.
#define LOAD_ES_ZERO "pushw %%es\n\tpushw $0\n\tpopw %%es\n\t"
#define RESTORE_ES "\n\tpopw %%es"

uint8_t phys_read8(uint32_t address) {
    uint8_t v;
    asm volatile(LOAD_ES_ZERO "movb %%es:(%1), %0" RESTORE_ES : "=q"(v) : "r"(address) : "memory");
    return v;
}

uint16_t phys_read16(uint32_t address) {
    uint16_t v;
    asm volatile(LOAD_ES_ZERO "movw %%es:(%1), %0" RESTORE_ES : "=r"(v) : "r"(address) : "memory");
    return v;
}

uint32_t phys_read32(uint32_t address) {
    uint32_t v;
    asm volatile(LOAD_ES_ZERO "movl %%es:(%1), %0" RESTORE_ES : "=r"(v) : "r"(address) : "memory");
    return v;
}

void phys_write8(uint32_t address, uint8_t value) {
    asm volatile(LOAD_ES_ZERO "movb %1, %%es:(%0)" RESTORE_ES : : "r"(address), "q"(value) : "memory");
}

void phys_write32(uint32_t address, uint32_t value) {
    asm volatile(LOAD_ES_ZERO "movl %1, %%es:(%0)" RESTORE_ES : : "r"(address), "r"(value) : "memory");
}

void phys_copy8(uint32_t destination, uint32_t source, uint32_t bytes) {
    asm volatile(LOAD_ES_ZERO "cld\n\taddr32 rep movsb %%es:(%%esi), %%es:(%%edi)" RESTORE_ES
                 : "+D"(destination), "+S"(source), "+c"(bytes)
                 :
                 : "memory");
}

void phys_copy32(uint32_t destination, uint32_t source, uint32_t dwords) {
    asm volatile(LOAD_ES_ZERO "cld\n\taddr32 rep movsl %%es:(%%esi), %%es:(%%edi)" RESTORE_ES
                 : "+D"(destination), "+S"(source), "+c"(dwords)
                 :
                 : "memory");
}

bool phys_equal32(uint32_t first, uint32_t second, uint32_t dwords) {
    uint8_t equal;
    // A count of 0 leaves ZF from the test, which is set: nothing differs.
    asm volatile(LOAD_ES_ZERO
                 "cld\n\ttestl %%ecx, %%ecx\n\t"
                 "addr32 repe cmpsl %%es:(%%edi), %%es:(%%esi)\n\tsetz %3" RESTORE_ES
                 : "+S"(first), "+D"(second), "+c"(dwords), "=q"(equal)
                 :
                 : "memory", "cc");
    return equal != 0;
}

#undef LOAD_ES_ZERO
#undef RESTORE_ES

FarPointer far_pointer(const void* object) {
    uint16_t ds;
    asm("movw %%ds, %0" : "=r"(ds));
    return {static_cast<uint16_t>(reinterpret_cast<uint32_t>(object)), ds};
}

}  // namespace platform
