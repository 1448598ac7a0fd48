/*
 * Walks a loaded program image byte by byte, without decoding instruction lengths, and turns byte
 * patterns worth watching into address ranges to hook. As instruction boundaries are unknown, the
 * scans accept false matches and mostly widen a range backwards over possible prefixes, so that
 * the real start lies within it. The functions at the end work on one address instead: they read
 * its bytes again to tell which register or interrupt number the instruction there names. No state
 * is kept between calls.
 */
#include "host/runner/engine/opcode_scan.h"

#include <algorithm>
#include <iterator>

namespace runner {
namespace {

constexpr uint8_t int_opcode = 0xCD;
constexpr uint8_t two_byte_opcode = 0x0F;
constexpr uint8_t operand_size_prefix = 0x66;
constexpr uint8_t interrupt_flag_opcodes[] = {0xFA, 0xFB, 0x9D, 0xCF};  // CLI, STI, POPF, IRET
constexpr uint8_t prefixes[] = {0x66, 0x67, 0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0xF0, 0xF2, 0xF3};
constexpr int max_prefixes = 4;

template <typename T, size_t N>
bool one_of(const T (&set)[N], T value) {
    return std::find(std::begin(set), std::end(set), value) != std::end(set);
}

bool is_smsw(uint8_t op, uint8_t modrm) { return op == 0x01 && (modrm & 0xF8) == 0xE0; }  // 0F 01 /4, r/m a register
bool is_cr0_write(uint8_t op, uint8_t modrm) { return op == 0x22 && (modrm & 0xF8) == 0xC0; }  // 0F 22 /0

// Where the instruction whose opcode is at `opcode_at` may start: prefixes
// may open it.
uint32_t first_prefix(const board::Memory& memory, uint32_t image, uint32_t opcode_at) {
    // With F3 66 before an opcode at 0x105 and no prefix at 0x102, the walk ends at 0x103. It
    // stops at the image's first byte and after four prefixes.
    uint32_t first = opcode_at;
    while (first > image && opcode_at - first < max_prefixes && one_of(prefixes, memory.read8(first - 1))) --first;
    return first;
}

}  // namespace

std::vector<WatchedRange> scan_image(const board::Memory& memory, uint32_t image, size_t length) {
    std::vector<WatchedRange> found;
    for (uint32_t a = image; a < image + length; ++a) {
        if (one_of(interrupt_flag_opcodes, memory.read8(a))) {
            found.push_back({Watched::interrupt_flag, first_prefix(memory, image, a), a});
        }
    }
    for (uint32_t a = image; a + 2 < image + length; ++a) {
        if (memory.read8(a) != two_byte_opcode) continue;
        const uint8_t op = memory.read8(a + 1);
        const uint8_t modrm = memory.read8(a + 2);
        if (is_smsw(op, modrm)) {
            const uint32_t first = memory.read8(a - 1) == operand_size_prefix ? a - 1 : a;
            // 0F 01 E0 at 0x200 takes three bytes, so 0x203, where the next instruction starts, is
            // the last address of the range.
            found.push_back({Watched::smsw, first, a + 3});
        } else if (is_cr0_write(op, modrm)) {
            found.push_back({Watched::cr0_write, a, a});
        }
    }
    return found;
}

// CALL FAR ptr16:16 (9Ah) and CALL FAR m16:16 (FFh /3); IRET's pops have the
// exact IP from the IF hook. MOV Sreg,r/m16 (8Eh) and JMP FAR ptr16:16 (EAh).
std::vector<WatchedRange> scan_image_strict(const board::Memory& memory, uint32_t image, size_t length) {
    std::vector<WatchedRange> found;
    for (uint32_t a = image; a + 1 < image + length; ++a) {
        const uint8_t op = memory.read8(a);
        // Bits 3 to 5 of ModRM complete the opcode for FFh and name the segment register for 8Eh,
        // where 6 and 7 name none. After 9Ah and EAh this byte is part of the far pointer, and the
        // field is ignored.
        const uint8_t reg_field = (memory.read8(a + 1) >> 3) & 7;
        if (op == 0x9A || (op == 0xFF && reg_field == 3)) {
            found.push_back({Watched::far_call, first_prefix(memory, image, a), a});
        } else if ((op == 0x8E && reg_field < 6) || op == 0xEA) {
            found.push_back({Watched::segment_load, first_prefix(memory, image, a), a});
        }
    }
    return found;
}

std::optional<RegisterOperand> smsw_destination(const board::Memory& memory, uint32_t address) {
    const bool wide = memory.read8(address) == operand_size_prefix;
    // From here on address is that of the 0Fh byte, so the offsets below hold with and without the
    // prefix.
    if (wide) ++address;
    if (memory.read8(address) != two_byte_opcode) return std::nullopt;
    const uint8_t modrm = memory.read8(address + 2);
    if (!is_smsw(memory.read8(address + 1), modrm)) return std::nullopt;
    return RegisterOperand{modrm & 7, wide};
}

// 0F 22 C3 gives 3, which is EBX. The opcode is not checked, so the caller must already know that
// a MOV CR0 stands here.
int cr0_source(const board::Memory& memory, uint32_t address) { return memory.read8(address + 2) & 7; }

bool software_interrupt_at(const board::Memory& memory, uint32_t address, uint32_t number) {
    return memory.read8(address) == int_opcode && memory.read8(address + 1) == number;
}

}  // namespace runner
