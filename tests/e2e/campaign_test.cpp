// The random fault campaign's own parts: the end lines it reads, the draw
// that must come out the same on every machine, and schedules that
// t29board accepts.
#include <gtest/gtest.h>

#include <set>

#include "outside_check.h"
#include "random_campaign.h"
#include "runner/terminal/key_script.h"
#include "runner/options.h"

namespace {

const char* const run_output = R"(--- key wait 1: next key 4 ---
                            dropped while busy: not a line of the runner's own
cursor hidden
board: flash: read mode | A20 open | 0.123456 s | interrupts on
outcome: halt
)";

TEST(PartConduct, lines_that_are_missing_or_say_none_are_none_and_others_are_kept) {
    const e2e::PartConduct missing = e2e::parse_part_conduct(run_output);
    EXPECT_EQ(missing.dropped_while_busy, "");
    EXPECT_EQ(missing.changed_outside_programming, "");

    const e2e::PartConduct none = e2e::parse_part_conduct(
        std::string(run_output) + "dropped while busy: none\nflash changed outside programming: none\n");
    EXPECT_EQ(none.dropped_while_busy, "");
    EXPECT_EQ(none.changed_outside_programming, "");

    const e2e::PartConduct said = e2e::parse_part_conduct(std::string(run_output) +
                                                          "dropped while busy: 12.345678 s command 0x5555 "
                                                          "<- 0xAA; 12.345679 s page load 0x1FF80\n"
                                                          "flash changed outside programming: 0x1FFFC\n");
    EXPECT_EQ(said.dropped_while_busy, "12.345678 s command 0x5555 <- 0xAA; 12.345679 s page load 0x1FF80");
    EXPECT_EQ(said.changed_outside_programming, "0x1FFFC");
}

// Seeds printed on one machine are replayed on another: the mapping from
// the generator to ranges is fixed here, figures included (worked out
// apart from any standard library).
TEST(Draw, gives_the_same_figures_for_a_seed_everywhere) {
    campaign::Draw d(1995, 7);
    std::vector<uint64_t> got;
    for (int i = 0; i < 6; ++i) got.push_back(d.below(1000));
    got.push_back(d.below(uint64_t{1} << 63));
    got.push_back(d.from_to(5, 5));
    EXPECT_EQ(got, (std::vector<uint64_t>{426, 330, 110, 524, 291, 965, 5974095442098654202u, 5}));

    campaign::Draw other(1995, 8);
    EXPECT_NE(other.below(uint64_t{1} << 40), campaign::Draw(1995, 7).below(uint64_t{1} << 40));
}

TEST(Draw, stays_in_its_range) {
    campaign::Draw d(3, 0);
    for (uint64_t n : {uint64_t{1}, uint64_t{2}, uint64_t{3}, uint64_t{1000}, ~uint64_t{0}}) {
        for (int i = 0; i < 200; ++i) EXPECT_LT(d.below(n), n);
    }
}

// Every option a row maps to is one t29board takes, every key script parses,
// and in a thousand schedules every row of the vocabulary comes up.
TEST(Schedules, are_runs_t29board_accepts_and_use_every_kind_of_fault) {
    std::set<std::string> kinds;
    for (uint64_t i = 0; i < 1000; ++i) {
        const campaign::Schedule s = campaign::draw_schedule(42, i);
        std::vector<std::string> args = {"t29board", "--keys", s.keys};
        const auto options = s.options();
        args.insert(args.end(), options.begin(), options.end());
        if (s.setup.stuck) {
            const auto stuck = e2e::stuck_options(*s.setup.stuck, e2e::old_image(s.setup));
            args.insert(args.end(), stuck.begin(), stuck.end());
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        EXPECT_NO_THROW(runner::parse_options(static_cast<int>(argv.size()), argv.data(), "T29FLASH.COM"))
            << s.describe();
        EXPECT_NO_THROW(runner::parse_key_script(s.keys)) << s.describe();
        for (const auto& f : s.faults) kinds.insert(f.kind);
    }
    const auto names = campaign::fault_kind_names();
    EXPECT_EQ(kinds, std::set<std::string>(names.begin(), names.end()));
}

}  // namespace
