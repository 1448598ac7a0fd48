// The runner leaves out work the emulator would do at every store and
// every bus access; small programs show that nothing the program can see
// changed.
//
// Stores skip the search for stale code on pages where no code has run.
// Programs that run a piece of code, change it and run it again show that
// every page that did hold code is still searched: each exits with the sum
// of what the two runs left in AL, which the old bytes would make 2.
//
// IF is read from the processor again only after an instruction that can
// change it. Programs that let the board see IF (a port read), change it
// and halt show that the board sees the change.
#include <gtest/gtest.h>

#include "tests/e2e/board_run.h"

namespace {

// Each program is one of programs/*.S, as the build assembles it.
struct Rewrite {
    const char* name;
    const char* program;
    int exit_code;
};
void PrintTo(const Rewrite& r, std::ostream* os) { *os << r.name; }

class SelfModifyingCode : public ::testing::TestWithParam<Rewrite> {};

TEST_P(SelfModifyingCode, runs_the_bytes_as_they_are_now) {
    const Rewrite& r = GetParam();
    e2e::TempDir dir;
    const e2e::BoardRun run = e2e::run_board(
        {"--com", e2e::test_program(r.program), "--board", (dir.path() / "board").string(), "--keys", ""});
    EXPECT_EQ(run.outcome, "exit code " + std::to_string(r.exit_code)) << run.out << run.err;
}

// The routine in the image, in a page of its own; far away at 3000:0000;
// past the image's end, reached by a block that starts in its last page.
INSTANTIATE_TEST_SUITE_P(Runner, SelfModifyingCode,
                         ::testing::Values(Rewrite{"in_the_image", "rewrite_in_image", 6},
                                           Rewrite{"far_away", "rewrite_far_away", 8},
                                           Rewrite{"past_the_end", "rewrite_past_the_end", 10}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FlagChange {
    const char* name;
    int status;
    std::string outcome;
    std::vector<std::string> options = {};
};
void PrintTo(const FlagChange& f, std::ostream* os) { *os << f.name; }

class InterruptFlag : public ::testing::TestWithParam<FlagChange> {};

// Each program (interrupt_flag.S) has the board see IF, changes it and
// halts.
TEST_P(InterruptFlag, is_seen_by_the_board_after_each_change) {
    const FlagChange& f = GetParam();
    e2e::TempDir dir;
    std::vector<std::string> args = {"--com",   e2e::test_program(std::string("interrupt_flag_") + f.name),
                                     "--board", (dir.path() / "board").string(),
                                     "--keys",  ""};
    args.insert(args.end(), f.options.begin(), f.options.end());
    const e2e::BoardRun run = e2e::run_board(args);
    EXPECT_EQ(run.status, f.status) << run.out << run.err;
    EXPECT_EQ(run.outcome.substr(0, f.outcome.size()), f.outcome);
}

const std::string enabled = "fault: HLT with interrupts enabled";
INSTANTIATE_TEST_SUITE_P(Runner, InterruptFlag,
                         ::testing::Values(FlagChange{"sti", 6, enabled}, FlagChange{"cli", 4, "halt"},
                                           FlagChange{"popf", 6, enabled},
                                           // the operand-size prefix opens the instruction
                                           FlagChange{"popfd", 6, enabled}, FlagChange{"iret", 6, enabled},
                                           // DOS calls the INT 23h handler with IF off
                                           FlagChange{"dos_calls_the_handler", 4, "halt", {"--dos-ctrl-c", "3D:1"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
