// What the wait-loop learner's interpreter (pass_interpreter.cpp) reads of
// an instruction, kept by the instruction cache beside what the strict
// processor reads. In Capstone's terms, so only the learner and the cache
// include it.
#pragma once
#include <capstone/capstone.h>

#include <cstdint>

namespace runner {

struct LoopInstruction {
    unsigned id = 0;  // 0: not an instruction the interpreter knows (a LOCK or REP, too many operands)
    uint8_t length = 1;
    bool operand32 = false;  // 66h: the operand-size attribute is 32 bits
    uint8_t address_size = 2;
    uint8_t op_count = 0;
    cs_x86_op ops[4] = {};  // a branch's target as an offset in CS
};

}  // namespace runner
