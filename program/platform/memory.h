// Memory primitives: segment:offset access to conventional memory (vector
// table, BIOS data area, text memory) and 32-bit physical access through a
// base-0 segment with a 4 GB limit (flash window, image buffers).
#pragma once
#include <stdint.h>

namespace platform {

uint8_t far_read8(uint16_t segment, uint16_t offset);
uint16_t far_read16(uint16_t segment, uint16_t offset);
uint32_t far_read32(uint16_t segment, uint16_t offset);
void far_write8(uint16_t segment, uint16_t offset, uint8_t value);
void far_write16(uint16_t segment, uint16_t offset, uint16_t value);
void far_write32(uint16_t segment, uint16_t offset, uint32_t value);

// These need the flat-mode switch for any address above 64 KB.
uint8_t phys_read8(uint32_t address);
uint16_t phys_read16(uint32_t address);
uint32_t phys_read32(uint32_t address);
void phys_write8(uint32_t address, uint8_t value);
void phys_write32(uint32_t address, uint32_t value);
// Ascending byte copy (rep movsb): each byte one bus write, back to back.
void phys_copy8(uint32_t destination, uint32_t source, uint32_t bytes);
// Ascending dword copy (rep movsd) and compare that stops at the first
// differing dword (repe cmpsd); true when all `dwords` matched.
void phys_copy32(uint32_t destination, uint32_t source, uint32_t dwords);
bool phys_equal32(uint32_t first, uint32_t second, uint32_t dwords);

struct FarPointer {
    uint16_t offset;
    uint16_t segment;
};
// Segment:offset of an object of the program, for DOS calls (DS:DX).
FarPointer far_pointer(const void* object);

}  // namespace platform
