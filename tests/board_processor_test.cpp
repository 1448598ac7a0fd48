// The rules the board holds the processor to, which the in-process build and
// the runner both ask: which selector the flat-mode switch may load, and
// whether DOS may call the program's INT 23h / 24h handler.
#include <gtest/gtest.h>

#include "host/board/machine.h"

namespace {

using board::Fault;
using board::Machine;

TEST(FlatModeSwitch, takes_a_privilege_0_selector_of_the_global_table_within_its_limit) {
    EXPECT_EQ(Machine::flat_descriptor_offset(0x08, 0x0F), 0x08u);
    EXPECT_EQ(Machine::flat_descriptor_offset(0x10, 0x17), 0x10u);
    struct Refused {
        uint16_t selector, limit;
    };
    for (const Refused r : {Refused{0x00, 0x0F},     // the null selector
                            Refused{0x0C, 0x0F},     // the local table
                            Refused{0x0B, 0x0F},     // requested privilege 3
                            Refused{0x10, 0x0F},     // past the limit
                            Refused{0x08, 0x0E}}) {  // the descriptor's last byte past it
        EXPECT_THROW(Machine::flat_descriptor_offset(r.selector, r.limit), Fault) << r.selector << " " << r.limit;
    }
}

TEST(ProgramHandler, is_refused_while_the_vector_holds_dos_own) {
    Machine m;
    for (const uint8_t vector : {0x23, 0x24}) {
        EXPECT_THROW(m.program_handler(vector), Fault) << int{vector};
        m.memory().write32(vector * 4u, 0x12340100);
        EXPECT_EQ(m.program_handler(vector), 0x12340100u);
    }
}

}  // namespace
