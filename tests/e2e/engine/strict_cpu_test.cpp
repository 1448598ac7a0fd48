// The strict processor against programs of our own (probes/*.S), each of
// which does one thing a real 486 or Pentium and a real board refuse after
// things they allow: each must end with its fault, named with the register,
// the offset, the limit and CS:IP of the instruction (every probe puts it
// at 0200h), or go on as the hardware does.
#include <gtest/gtest.h>

#include "tests/e2e/board_run.h"

namespace {

struct Probe {
    const char* name;     // probes/NAME.COM
    std::string outcome;  // what the run ends with
};
void PrintTo(const Probe& p, std::ostream* os) { *os << p.name; }

e2e::BoardRun run_probe(const std::string& name) {
    e2e::TempDir dir;
    return e2e::run_board({"--com", std::string(PROBE_DIR) + "/" + name + ".COM", "--board",
                           (dir.path() / "board").string(), "--keys", ""});
}

class StrictProcessor : public ::testing::TestWithParam<Probe> {};

TEST_P(StrictProcessor, ends_the_run_with_the_fault_a_real_machine_has) {
    const Probe& p = GetParam();
    const e2e::BoardRun r = run_probe(p.name);
    EXPECT_EQ(r.outcome, p.outcome) << r.out << r.err;
    EXPECT_EQ(r.status, p.outcome.rfind("fault: ", 0) == 0 ? 6 : 1);  // 1: an exit code other than 0
}

const std::string no_limit_read =
    "fault: #GP: 1-byte read at ES:FFFE0000 passes the segment limit 0000FFFF, at 1000:0200";
const std::string no_limit_write =
    "fault: #GP: 1-byte write at ES:FFFE0000 passes the segment limit 0000FFFF, at 1000:0200";

INSTANTIATE_TEST_SUITE_P(
    Probes, StrictProcessor,
    ::testing::Values(
        Probe{"offset_past_limit",
              "fault: #SS: 1-byte read at SS:00010000 passes the segment limit 0000FFFF, at 1000:0200"},
        Probe{"reload_64k", "fault: #GP: 1-byte read at DS:00010000 passes the segment limit 0000FFFF, at 1000:0200"},
        Probe{"rewritten", "fault: #SS: 1-byte read at SS:00010000 passes the segment limit 0000FFFF, at 1000:0200"},
        Probe{"straddle", "fault: #GP: 2-byte read at DS:0000FFFF passes the segment limit 0000FFFF, at 1000:0200"},
        // 5Ah: the store with the gate closed reached 0:0500h, the one with it open did not.
        Probe{"a20_wrap", "exit code 90"},
        // The three conditions a flash access must not have, each for a read and a write.
        Probe{"flash_1_0", "fault: flash access at 0xFFFE0000 with interrupts enabled"},
        Probe{"flash_1_1", "fault: flash access at 0xFFFE0000 with interrupts enabled"},
        Probe{"flash_2_0", "fault: flash access at 0xFFFE0000 with the A20 gate closed"},
        Probe{"flash_2_1", "fault: flash access at 0xFFFE0000 with the A20 gate closed"},
        Probe{"flash_3_0", no_limit_read}, Probe{"flash_3_1", no_limit_write}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
