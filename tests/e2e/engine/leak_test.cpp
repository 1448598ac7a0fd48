// The leak checker of a sanitized build, on a run of the real program on
// the strict board: what Unicorn keeps past uc_close is left out on every
// version the runner knows, and one allocation of ours lost inside a hook,
// where Unicorn's frames are below ours, is still reported.
#include <gtest/gtest.h>

#include "tests/e2e/board_run.h"

namespace {

e2e::BoardRun run_leak_probe(const std::vector<std::string>& first) {
    e2e::TempDir dir;
    std::vector<std::string> args = first;
    for (const std::string a : {"--strict", "--com", T29FLASH_COM, "--keys", ""}) args.push_back(a);
    args.push_back("--board");
    args.push_back((dir.path() / "board").string());
    return e2e::run_program(T29LEAK_PROBE, args);
}

TEST(LeakChecker, leaves_out_the_library_and_reports_ours) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a build without sanitizers checks no leaks";
#endif
    const e2e::BoardRun clean = run_leak_probe({});
    EXPECT_EQ(clean.err.find("LeakSanitizer"), std::string::npos) << clean.err;
    const e2e::BoardRun leaking = run_leak_probe({"--leak-in-a-hook"});
    EXPECT_NE(leaking.status, clean.status);
    EXPECT_NE(leaking.err.find("Direct leak of 24 byte(s) in 1 object(s)"), std::string::npos) << leaking.err;
    EXPECT_NE(leaking.err.find("lose_one_allocation"), std::string::npos) << leaking.err;
}

}  // namespace
