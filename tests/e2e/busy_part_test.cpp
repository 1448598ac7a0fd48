// A part that is slow, left in identification mode, or slow to take back
// what identification wrote into it: the real program on the board, judged
// by the campaigns' rule and by the end each case should have.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outside_check.h"

namespace {

using e2e::Op;

const std::string upload_keys = std::string("3 Enter '") + e2e::upload_name + "' Enter y Esc 4 Enter";
const std::string backup_keys = std::string("1 Enter '") + e2e::backup_name + "' Enter y Esc 4 Enter";

void expect_rule_kept(const e2e::CheckedRun& c) {
    EXPECT_TRUE(c.verdict.ran) << c.run.err;
    for (const auto& what : c.verdict.losses) ADD_FAILURE() << what << "\n" << c.run.out;
    for (const auto& what : c.verdict.dropped) ADD_FAILURE() << "dropped: " << what;
}

// --- slowness ---------------------------------------------------------------

class SlowPage : public ::testing::TestWithParam<uint32_t> {};

// Up to 10 s late on a page, once or in every pass: within the poll and the
// long wait after it, so every pass goes on and the new image is installed.
TEST_P(SlowPage, is_waited_for_and_gets_no_command_while_busy) {
    for (const char* pass : {"1", "every"}) {
        for (const uint32_t ms : {300u, 2000u, 5000u, 10000u}) {
            const std::string fault = std::string(pass) + ":" + std::to_string(GetParam()) + ":" + std::to_string(ms);
            SCOPED_TRACE(fault);
            e2e::TempDir board;
            const e2e::CheckedRun c = e2e::run_and_check(board.path(), {}, upload_keys,
                                                         {"--chip", "1F:35", "--flash-slow-page", fault});
            expect_rule_kept(c);
            EXPECT_EQ(c.run.status, e2e::status_reset);
            EXPECT_EQ(c.line, e2e::text::installed);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Parts, SlowPage, ::testing::Values(0u, 700u, 1023u),
                         [](const auto& info) { return "page_" + std::to_string(info.param); });

// --- how start-up finds the part --------------------------------------------

class PartAtStartUp : public ::testing::TestWithParam<std::string> {};

// Read mode or identification mode, protected or not, and the first write
// cycle from power-on 10 ms slow (a stray load that outlasts the first
// pass's exit), or the second (start-up's rewrite, where there is one) 3 s
// slow or endless. The array stays as it was, and a Backup that succeeds
// holds it; only a rewrite that never ends leaves the page that the stray
// load changed, and then the part is refused.
TEST_P(PartAtStartUp, leaves_the_array_as_it_was_or_refuses_the_part) {
    const std::string chip = GetParam();
    const bool strays = !board::chip_traits(runner::chip_kind(chip)).three_write_id;
    for (const bool identification_mode : {false, true}) {
        for (const bool open : {false, true}) {
            for (const char* cycle : {"", "1:10", "2:3000", "2:endless"}) {
                std::vector<std::string> options = {"--chip", chip};
                if (identification_mode) options.push_back("--flash-identification-mode");
                if (open) options.push_back("--flash-unprotected");
                if (*cycle) options.insert(options.end(), {"--flash-slow-cycle", cycle});
                SCOPED_TRACE((identification_mode ? "identification mode, " : "read mode, ") +
                             std::string(open ? "unprotected, " : "protected, ") + "cycle " + cycle);
                e2e::TempDir board;
                e2e::RunSetup setup;
                setup.op = Op::backup;
                const e2e::CheckedRun c = e2e::run_and_check(board.path(), setup, backup_keys, options);
                expect_rule_kept(c);
                const auto flash = e2e::read_bytes(board.path() / "flash.bin");
                const bool cut_short = strays && open && !identification_mode && std::string(cycle) == "2:endless";
                if (cut_short) {
                    ASSERT_FALSE(c.run.screens.empty());
                    EXPECT_EQ(c.run.screens.back().text(17, 13, static_cast<int>(e2e::text::not_accepted.size())),
                              e2e::text::not_accepted);
                    EXPECT_TRUE(c.line.empty());
                    EXPECT_FALSE(std::filesystem::exists(board.path() / "drive" / e2e::backup_name));
                    constexpr uint32_t stray_page = 0x5555 / e2e::page_size;
                    for (uint32_t p = 0; p < e2e::flash_size / e2e::page_size; ++p) {
                        if (p == stray_page) continue;
                        const auto at = p * e2e::page_size;
                        EXPECT_TRUE(std::equal(flash.begin() + at, flash.begin() + at + e2e::page_size,
                                               e2e::old_flash().begin() + at))
                            << "page " << p;
                    }
                } else {
                    EXPECT_EQ(c.line, e2e::text::backup_done);
                    EXPECT_TRUE(flash == e2e::old_flash());
                    EXPECT_TRUE(e2e::read_bytes(board.path() / "drive" / e2e::backup_name) == flash);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Parts, PartAtStartUp, ::testing::ValuesIn(e2e::page_write_ids()), [](const auto& info) {
    std::string name = "part_" + info.param;
    name.erase(std::remove(name.begin(), name.end(), ':'), name.end());
    return name;
});

}  // namespace
