// One pass of a wait loop, interpreted (interpret_pass), for PollLoop to
// hold against what the emulator saw; and the arithmetic of the counting
// steps, which the interpreter does once for that pass and PollLoop::advance
// again for each pass after it.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "host/runner/engine/loop_instruction.h"
#include "host/runner/engine/poll_loop.h"

namespace runner {

// What the interpreter and the counting of passes share.
namespace loop_pass {

// EFLAGS bits the arithmetic sets.
constexpr uint32_t carry = 0x001, parity = 0x004, adjust = 0x010, zero = 0x040, sign = 0x080, overflow = 0x800;
constexpr uint32_t arithmetic_flags = carry | parity | adjust | zero | sign | overflow;
constexpr int flag_bits[] = {0, 2, 4, 6, 7, 11};
constexpr int zero_bit = 6;

constexpr size_t max_steps = 64;  // counts and branches on them: more, and the pass is not learnt
constexpr int sp_family = 4;      // SP in the encoding's order, which no pass may count

inline uint32_t mask_of(int width) { return width == 32 ? 0xFFFFFFFFu : (1u << width) - 1; }
inline uint32_t sign_of(int width) { return 1u << (width - 1); }

inline uint32_t parity_flag(uint32_t result) { return __builtin_parity(result & 0xFF) == 0 ? parity : 0; }
inline uint32_t result_flags(uint32_t result, int width) {
    return (result == 0 ? zero : 0) | ((result & sign_of(width)) != 0 ? sign : 0) | parity_flag(result);
}

// a + b or a - b in `width` bits: the result and all six flags.
inline uint32_t add_flags(uint32_t a, uint32_t b, int width, bool subtract, uint32_t& result) {
    const uint32_t m = mask_of(width);
    a &= m;
    b &= m;
    result = (subtract ? a - b : a + b) & m;
    uint32_t f = result_flags(result, width) | ((a ^ b ^ result) & 0x10 ? adjust : 0);
    if (subtract) {
        if (a < b) f |= carry;
        if ((a ^ b) & (a ^ result) & sign_of(width)) f |= overflow;
    } else {
        if (result < a) f |= carry;
        if (~(a ^ b) & (a ^ result) & sign_of(width)) f |= overflow;
    }
    return f;
}

inline bool condition_holds(unsigned jcc, uint32_t f) {
    const bool z = f & zero, c = f & carry, s = f & sign, o = f & overflow, p = f & parity;
    switch (jcc) {
        case X86_INS_JE: return z;
        case X86_INS_JNE: return !z;
        case X86_INS_JB: return c;
        case X86_INS_JAE: return !c;
        case X86_INS_JBE: return c || z;
        case X86_INS_JA: return !c && !z;
        case X86_INS_JS: return s;
        case X86_INS_JNS: return !s;
        case X86_INS_JO: return o;
        case X86_INS_JNO: return !o;
        case X86_INS_JP: return p;
        case X86_INS_JNP: return !p;
        case X86_INS_JL: return s != o;
        case X86_INS_JGE: return s == o;
        case X86_INS_JLE: return z || s != o;
        case X86_INS_JG: return !z && s == o;
        default: return false;
    }
}

// One counting step on `value`: the flags it sets.
inline uint32_t count_once(const PollLoop::Count& c, uint32_t& value) {
    const uint32_t m = mask_of(c.width);
    uint32_t result = 0;
    switch (c.kind) {
        case PollLoop::Count::Kind::add:
        case PollLoop::Count::Kind::subtract: {
            const uint32_t f = add_flags(value, c.constant, c.width, c.kind == PollLoop::Count::Kind::subtract, result);
            value = (value & ~m) | result;
            return f;
        }
        case PollLoop::Count::Kind::compare: return add_flags(value, c.constant, c.width, true, result);
        case PollLoop::Count::Kind::test: return result_flags(value & c.constant & m, c.width);
    }
    return 0;
}

}  // namespace loop_pass

// What a pass that is one to learn leaves.
struct InterpretedPass {
    LoopRegisters registers;     // as the pass leaves them
    uint32_t unknown_flags = 0;  // the arithmetic flags it leaves undefined
};

// Interprets the pass of `loop`'s code that starts with the registers
// `start`: those that `counting` marks are its counts, and its one flash
// read answers as `read`. What the counts do goes into the loop's steps;
// empty when the pass is not one to learn.
std::optional<InterpretedPass> interpret_pass(PollLoop& loop, const LoopRegisters& start, const LoopRead& read,
                                              const std::array<bool, 8>& counting);

}  // namespace runner
