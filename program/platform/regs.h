// Register image handed through the one BIOS/DOS call entry ("glove box").
// Shared by the program and by the board, which serves the same record for
// the in-process build and for the emulated .COM.
#pragma once
#include <stdint.h>

namespace platform {

struct Regs {
    uint32_t eax = 0;
    uint32_t ebx = 0;
    uint32_t ecx = 0;
    uint32_t edx = 0;
    uint32_t esi = 0;
    uint32_t edi = 0;
    uint16_t ds = 0;
    uint16_t es = 0;
    uint16_t flags = 0;  // FLAGS as the interrupt returned them
    uint16_t reserved = 0;
};

// Offsets used by the asm entry in platform/dos.
static_assert(sizeof(Regs) == 32, "Regs layout is fixed");

constexpr uint16_t flag_carry = 0x0001;
constexpr uint16_t flag_zero = 0x0040;
constexpr uint16_t flag_interrupt = 0x0200;

inline uint8_t reg_high(uint32_t r) { return static_cast<uint8_t>(r >> 8); }
inline uint8_t reg_low(uint32_t r) { return static_cast<uint8_t>(r); }
inline uint32_t reg_word(uint8_t high, uint8_t low) { return static_cast<uint32_t>(high) << 8 | low; }

}  // namespace platform
