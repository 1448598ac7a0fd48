// A part that is slow, left in identification mode, or slow to take back
// what identification wrote into it: the real program on the board, judged
// by the campaigns' rule and by the end each case should have.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/runner/part_names.h"
#include "tests/e2e/outside_check.h"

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
            const e2e::CheckedRun c =
                e2e::run_and_check(board.path(), {}, upload_keys, {"--chip", "1F:35", "--flash-slow-page", fault});
            expect_rule_kept(c);
            EXPECT_EQ(c.run.status, e2e::status_reset);
            EXPECT_EQ(c.line, e2e::text::installed);
        }
    }
}

// Past every bound, once or in every pass, on page 0 (written twice in a
// pass), a middle page or the last: the new image installed, or the old
// one back and said so, or a halt only where no comparison could show
// either image whole. The last restore that gives up on a cycle waits it
// out as a next pass would, so a page slow in every pass costs the new
// image, not the old one; on page 0 every pass ends on the erased write
// that comes before the page's own, which leaves that page erased.
TEST_P(SlowPage, past_the_bounds_costs_the_new_image_and_no_more) {
    for (const char* pass : {"1", "every"}) {
        for (const uint32_t ms : {12400u, 20000u}) {
            const std::string fault = std::string(pass) + ":" + std::to_string(GetParam()) + ":" + std::to_string(ms);
            SCOPED_TRACE(fault);
            e2e::TempDir board;
            const e2e::CheckedRun c = e2e::run_and_check(board.path(), {}, upload_keys, {"--flash-slow-page", fault});
            expect_rule_kept(c);
            const bool waited_out = ms < 13000;
            const bool halts = !waited_out && GetParam() == 0 && std::string(pass) == "every";
            if (waited_out) {
                EXPECT_EQ(c.line, e2e::text::installed);
            } else if (halts) {
                EXPECT_EQ(c.run.status, e2e::status_halt);
            } else {
                EXPECT_EQ(c.run.status, e2e::status_exit);
                EXPECT_EQ(c.line, e2e::text::unchanged);
                EXPECT_TRUE(c.flash_is_old);
            }
        }
    }
}

// The new image's last page slow past the give-up and all five restores'
// waits (some 13.6 s and 5 x 12.1 s): no restore sends anything, and the
// last restore's wait sees the cycle end with the new image whole, which
// installs. Slower still, the part is writing after that wait too, and the
// machine halts with nothing sent to it.
TEST(SlowLastPage, outlasting_every_restore_completes_the_new_image_or_halts) {
    struct Case {
        const char* fault;
        bool installs;
    };
    for (const Case& k : {Case{"1:1023:80000", true}, Case{"1:1023:100000", false}}) {
        SCOPED_TRACE(k.fault);
        e2e::TempDir board;
        const e2e::CheckedRun c = e2e::run_and_check(board.path(), {}, upload_keys, {"--flash-slow-page", k.fault});
        expect_rule_kept(c);
        if (k.installs) {
            EXPECT_EQ(c.run.status, e2e::status_reset);
            EXPECT_EQ(c.line, e2e::text::installed);
        } else {
            EXPECT_EQ(c.run.status, e2e::status_halt);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Parts, SlowPage, ::testing::Values(0u, 5u, 700u, 1023u),
                         [](const auto& info) { return "page_" + std::to_string(info.param); });

// --- how start-up finds the part --------------------------------------------

struct StartState {
    bool identification_mode, open, codes_first, jumper;
    const char* cycle;  // --flash-slow-cycle: the first cycle from power-on is a stray load's
};

std::string describe(const StartState& s) {
    return std::string(s.identification_mode ? "identification mode" : "read mode") +
           (s.open ? ", unprotected" : ", protected") + (s.codes_first ? ", array beginning with the codes" : "") +
           (s.jumper ? ", write-protect jumper" : "") + (*s.cycle ? std::string(", cycle ") + s.cycle : "");
}

class PartAtStartUp : public ::testing::TestWithParam<std::string> {};

// Read mode or identification mode, protected or not, the array as
// generated or beginning with the part's codes, with the write-protect
// jumper or without, and the first write cycle from power-on (the stray
// load of a part that takes an entry it does not know) as usual, 15 ms or
// 30 ms late or endless, or start-up's rewrite endless. The array stays as
// it was, or as the stray load left it where the part was then refused; a
// Backup that succeeds holds the array; no command is dropped but the one
// that the fixed entry forces. Where nothing the part did tells its array
// from its codes (the jumper holds every command off, or the array really
// begins with them and the part takes no entry as a page load), it is
// refused.
TEST_P(PartAtStartUp, leaves_the_array_as_it_was_or_refuses_the_part) {
    const std::string chip = GetParam();
    const board::ChipTraits& part = board::chip_traits(runner::chip_kind(chip));
    const std::vector<uint8_t> codes_first = e2e::beginning_with_codes(part);
    e2e::TempDir images;
    const auto codes_first_file = images.path() / "codes-first.bin";
    e2e::write_bytes(codes_first_file, codes_first);
    for (const bool identification_mode : {false, true}) {
        for (const bool open : {false, true}) {
            for (const bool codes : {false, true}) {
                for (const bool jumper : {false, true}) {
                    for (const char* cycle : {"", "1:15", "1:30", "1:endless", "2:endless"}) {
                        const StartState s{identification_mode, open, codes, jumper, cycle};
                        SCOPED_TRACE(describe(s));
                        std::vector<std::string> options = {"--chip", chip};
                        if (s.identification_mode) options.push_back("--flash-identification-mode");
                        if (s.open) options.push_back("--flash-unprotected");
                        if (s.jumper) options.push_back("--write-protect-jumper");
                        if (s.codes_first) options.insert(options.end(), {"--flash-image", codes_first_file.string()});
                        if (*s.cycle) options.insert(options.end(), {"--flash-slow-cycle", s.cycle});
                        e2e::TempDir board;
                        e2e::RunSetup setup;
                        setup.op = Op::backup;
                        if (s.codes_first) setup.old_image = &codes_first;
                        const e2e::CheckedRun c = e2e::run_and_check(board.path(), setup, backup_keys, options);
                        expect_rule_kept(c);

                        // The part takes the short entry's first byte as a page load.
                        const bool strays = !part.three_write_id && s.open && !s.identification_mode && !s.jumper;
                        const bool refused =
                            s.jumper || (s.codes_first && !strays) ||
                            (strays && (std::string(s.cycle) == "1:endless" || std::string(s.cycle) == "2:endless"));
                        const auto& old = e2e::old_image(setup);
                        const auto flash = e2e::read_bytes(board.path() / "flash.bin");
                        if (refused) {
                            ASSERT_FALSE(c.run.screens.empty());
                            EXPECT_EQ(
                                c.run.screens.back().text(17, 13, static_cast<int>(e2e::text::not_accepted.size())),
                                e2e::text::not_accepted);
                            EXPECT_TRUE(c.line.empty());
                            EXPECT_FALSE(std::filesystem::exists(board.path() / "drive" / e2e::backup_name));
                        } else {
                            EXPECT_EQ(c.line, e2e::text::backup_done);
                            EXPECT_TRUE(e2e::read_bytes(board.path() / "drive" / e2e::backup_name) == flash);
                        }
                        // Only a rewrite that never ends leaves the page the stray load changed.
                        constexpr uint32_t stray_page = 0x5555 / e2e::page_size;
                        for (uint32_t p = 0; p < e2e::flash_size / e2e::page_size; ++p) {
                            if (p == stray_page && strays && std::string(s.cycle) == "2:endless") continue;
                            const auto at = p * e2e::page_size;
                            EXPECT_TRUE(
                                std::equal(flash.begin() + at, flash.begin() + at + e2e::page_size, old.begin() + at))
                                << "page " << p;
                        }
                    }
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
