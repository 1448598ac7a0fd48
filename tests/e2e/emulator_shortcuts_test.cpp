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

#include "board_run.h"

namespace {

struct Rewrite {
    const char* name;
    std::vector<uint8_t> code;
    int exit_code;
};
void PrintTo(const Rewrite& r, std::ostream* os) { *os << r.name; }

// "mov al,1 / ret" in the image, called, changed to "mov al,5", called
// again. The image goes on past the routine's page, so that page is one of
// the image's own and not its last.
std::vector<uint8_t> in_the_image() {
    std::vector<uint8_t> code = {0xE8, 0x10, 0x00, 0x88, 0xC3, 0xC6, 0x06, 0x14, 0x01, 0x05, 0xE8, 0x06,
                                 0x00, 0x00, 0xD8, 0xB4, 0x4C, 0xCD, 0x21, 0xB0, 0x01, 0xC3};
    code.resize(0x1100, 0x90);
    return code;
}

// "mov al,1 / retf" at 3000:0000, called, changed to "mov al,7", called
// again; AL of both added.
const std::vector<uint8_t> far_away = {0xB8, 0x00, 0x30, 0x8E, 0xC0, 0x26, 0xC7, 0x06, 0x00, 0x00, 0xB0,
                                       0x01, 0x26, 0xC6, 0x06, 0x02, 0x00, 0xCB, 0x9A, 0x00, 0x00, 0x00,
                                       0x30, 0x88, 0xC3, 0x26, 0xC6, 0x06, 0x01, 0x00, 0x07, 0x9A, 0x00,
                                       0x00, 0x00, 0x30, 0x00, 0xD8, 0xB4, 0x4C, 0xCD, 0x21};

// An image that ends at a page boundary (offset 1000h) with eight NOPs
// and, written past its end, "mov al,1 / ret": one block runs from the
// image into the next page. Called, changed to "mov al,9", called again.
std::vector<uint8_t> past_the_end() {
    std::vector<uint8_t> code = {0xC6, 0x06, 0x00, 0x10, 0xB0, 0xC6, 0x06, 0x01, 0x10, 0x01, 0xC6,
                                 0x06, 0x02, 0x10, 0xC3, 0xE8, 0xE6, 0x0E, 0x88, 0xC3, 0xC6, 0x06,
                                 0x01, 0x10, 0x09, 0xE8, 0xDC, 0x0E, 0x00, 0xD8, 0xB4, 0x4C, 0xCD, 0x21};
    code.resize(0x1000 - 0x100, 0x90);
    return code;
}

class SelfModifyingCode : public ::testing::TestWithParam<Rewrite> {};

TEST_P(SelfModifyingCode, runs_the_bytes_as_they_are_now) {
    const Rewrite& r = GetParam();
    e2e::TempDir dir;
    const auto com = dir.path() / "TEST.COM";
    e2e::write_bytes(com, r.code);
    const e2e::BoardRun run =
        e2e::run_board({"--com", com.string(), "--board", (dir.path() / "board").string(), "--keys", ""});
    EXPECT_EQ(run.outcome, "exit code " + std::to_string(r.exit_code)) << run.out << run.err;
}

INSTANTIATE_TEST_SUITE_P(Runner, SelfModifyingCode,
                         ::testing::Values(Rewrite{"in_the_image", in_the_image(), 6}, Rewrite{"far_away", far_away, 8},
                                           Rewrite{"past_the_end", past_the_end(), 10}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FlagChange {
    const char* name;
    std::vector<uint8_t> code;
    int status;
    std::string outcome;
    std::vector<std::string> options = {};
};
void PrintTo(const FlagChange& f, std::ostream* os) { *os << f.name; }

class InterruptFlag : public ::testing::TestWithParam<FlagChange> {};

TEST_P(InterruptFlag, is_seen_by_the_board_after_each_change) {
    const FlagChange& f = GetParam();
    e2e::TempDir dir;
    const auto com = dir.path() / "TEST.COM";
    // Past the first page, so that the code is not in the image's last one,
    // whose blocks the runner watches one by one.
    std::vector<uint8_t> code = f.code;
    code.resize(0x1100, 0x90);
    e2e::write_bytes(com, code);
    std::vector<std::string> args = {"--com", com.string(), "--board", (dir.path() / "board").string(), "--keys", ""};
    args.insert(args.end(), f.options.begin(), f.options.end());
    const e2e::BoardRun run = e2e::run_board(args);
    EXPECT_EQ(run.status, f.status) << run.out << run.err;
    EXPECT_EQ(run.outcome.substr(0, f.outcome.size()), f.outcome);
}

// Each has the board see IF (in al,61h), changes it and halts.
const std::string enabled = "fault: HLT with interrupts enabled";
INSTANTIATE_TEST_SUITE_P(
    Runner, InterruptFlag,
    ::testing::Values(
        FlagChange{"sti", {0xFA, 0xE4, 0x61, 0xFB, 0xF4}, 6, enabled},
        FlagChange{"cli", {0xFB, 0xE4, 0x61, 0xFA, 0xF4}, 4, "halt"},
        // push 0202h / popf
        FlagChange{"popf", {0xFA, 0xE4, 0x61, 0x68, 0x02, 0x02, 0x9D, 0xF4}, 6, enabled},
        // push dword 0202h / popfd: the prefix opens the instruction
        FlagChange{"popfd", {0xFA, 0xE4, 0x61, 0x66, 0x68, 0x02, 0x02, 0x00, 0x00, 0x66, 0x9D, 0xF4}, 6, enabled},
        // push 0202h / push cs / push 010Bh / iret, to the hlt at 010Bh
        FlagChange{"iret", {0xFA, 0xE4, 0x61, 0x68, 0x02, 0x02, 0x0E, 0x68, 0x0B, 0x01, 0xCF, 0xF4}, 6, enabled},
        // With IF on: INT 23h := 011Fh, open X.BIN, exit. Ctrl-C in the open
        // calls the handler with IF off, as DOS does: in al,61h / hlt.
        FlagChange{"dos_calls_the_handler",
                   {0xE4, 0x61, 0x31, 0xC0, 0x8E, 0xC0, 0x26, 0xC7, 0x06, 0x8C, 0x00, 0x1F, 0x01, 0x26, 0x8C,
                    0x0E, 0x8E, 0x00, 0xB8, 0x00, 0x3D, 0xBA, 0x22, 0x01, 0xCD, 0x21, 0xB8, 0x00, 0x4C, 0xCD,
                    0x21, 0xE4, 0x61, 0xF4, 0x58, 0x2E, 0x42, 0x49, 0x4E, 0x00},
                   4,
                   "halt",
                   {"--dos-ctrl-c", "3D:1"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
