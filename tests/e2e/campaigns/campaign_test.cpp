// The random fault campaign's own parts: the end lines it reads, the draw
// that must come out the same on every machine, and schedules that
// t29board accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "host/runner/t29board_options.h"
#include "host/runner/terminal/key_script.h"
#include "pairwise_campaign.h"
#include "random_campaign.h"
#include "tests/e2e/outside_check.h"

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

runner::Options parsed(const campaign::Schedule& s) {
    std::vector<std::string> args = {"t29board", "--keys", s.keys};
    const auto options = s.options();
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return *runner::parse_options(static_cast<int>(argv.size()), argv.data(), "T29FLASH.COM");
}

// What the board is given, read back from the options: the parts of the
// space that a fixed draw never reached.
std::set<std::string> reach(const campaign::Schedule& s) {
    const board::FlashFaults f = parsed(s).config.flash.faults;
    std::set<std::string> got = {"old image " + s.old_told, "file " + s.new_told};
    if (!s.setup.fast_write) got.insert("published cycle times");
    if (f.slow_pages.size() > 1 || f.hangs.size() > 1 || f.stuck.size() > 1) got.insert("several of a kind");
    for (const auto& h : f.hangs) got.insert(h.pass == board::every_pass ? "hang in every pass" : "hang in one pass");
    for (const auto& c : f.slow_cycles) {
        if (c.cycle > 1025) got.insert("a slow cycle past the first pass");
        if (c.cycle <= 2) got.insert("a slow cycle of start-up");
    }
    // Between the bounds of the program's waits, and at them.
    for (const auto& p : f.slow_pages) {
        const uint32_t ms = p.extra_ms;
        got.insert(ms < 230     ? "slow < 0.23 s"
                   : ms < 1510  ? "slow < 1.5 s"
                   : ms < 12300 ? "slow < 12.3 s"
                   : ms < 13600 ? "slow < 13.6 s"
                                : "slow past every wait");
        if (p.page == 0 && ms > 12300 && ms < 13600) got.insert("page 0 between its bound and the others'");
    }
    const auto& old = e2e::old_image(s.setup);
    for (const auto& b : f.stuck)
        got.insert((old[b.offset] & b.mask) == (b.value & b.mask) ? "stuck as the old" : "stuck otherwise");
    return got;
}

TEST(Schedules, reach_every_part_of_the_space) {
    std::set<std::string> got;
    for (uint64_t i = 0; i < 3000; ++i) {
        const auto more = reach(campaign::draw_schedule(42, i));
        got.insert(more.begin(), more.end());
    }
    for (const char* want : {"published cycle times",
                             "several of a kind",
                             "hang in every pass",
                             "hang in one pass",
                             "a slow cycle past the first pass",
                             "a slow cycle of start-up",
                             "slow < 0.23 s",
                             "slow < 1.5 s",
                             "slow < 12.3 s",
                             "slow < 13.6 s",
                             "slow past every wait",
                             "page 0 between its bound and the others'",
                             "stuck as the old",
                             "stuck otherwise",
                             "old image the generated one",
                             "old image random",
                             "old image all 0xFF",
                             "old image all 0x00",
                             "old image beginning with the part's codes",
                             "old image holding the command bytes at 0x5555 and 0x2AAA",
                             "file equal to the old",
                             "file the old with one page changed",
                             "file the old one's upper half, in 64 KB",
                             "file differs from the old in every byte"}) {
        EXPECT_TRUE(got.count(want)) << want;
    }
}

// Every reading of every choice is drawn on each part it applies to, and
// never one that shows no write cycle beside a fault that draws one out.
TEST(Schedules, draw_every_reading_and_none_that_contradicts_a_fault) {
    const board::FaultRegistry& registry = board::fault_registry();
    std::set<std::string> got, wanted;
    size_t at_defaults = 0;
    for (uint64_t i = 0; i < 3000; ++i) {
        const campaign::Schedule s = campaign::draw_schedule(42, i);
        at_defaults += s.readings.empty();
        bool draws_out = false;
        for (const auto& f : s.faults) {
            for (const auto& decl : registry) draws_out |= decl.name == f.kind && decl.draws_out_cycles;
        }
        for (const std::string& r : s.readings) {
            got.insert(s.chip + " " + r);
            EXPECT_FALSE(draws_out && r == "write-cycle=none") << s.describe();
        }
        EXPECT_NO_THROW(parsed(s));
    }
    for (const std::string& chip : e2e::page_write_ids()) {
        for (const board::ReadingChoice& c : board::reading_table()) {
            if (!c.applies_to(campaign::chip_kind(chip))) continue;
            for (size_t v = 0; v < c.value_count; ++v) {
                if (v != c.default_value()) wanted.insert(chip + " " + c.name + "=" + c.values[v].name);
            }
        }
    }
    std::vector<std::string> missing;
    std::set_difference(wanted.begin(), wanted.end(), got.begin(), got.end(), std::back_inserter(missing));
    EXPECT_TRUE(missing.empty()) << missing.size() << " never drawn, the first " << missing.front();
    EXPECT_GT(at_defaults, 1000u);  // half the schedules meet the board's first reading
}

// The factors of the pairwise run as the test names them: a fault at an
// edge setting, or a reading of the part other than its default.
struct Factor {
    std::string key;
    bool hides;  // may end the operation early, or the part shows no write cycle
    bool draws_out_cycles = false;
};

std::vector<Factor> factors_for(e2e::Op op, const std::string& chip) {
    const board::FaultRegistry& registry = board::fault_registry();
    std::vector<Factor> all;
    for (const board::FaultDecl& f : registry) {
        if (!(f.operations & (1u << static_cast<unsigned>(op)))) continue;
        for (size_t x = 0; x < campaign::edge_settings(f, op); ++x) {
            all.push_back({f.name + ":" + std::to_string(x), f.ends_early, f.draws_out_cycles});
        }
    }
    for (const board::ReadingChoice& c : board::reading_table()) {
        if (!c.applies_to(campaign::chip_kind(chip))) continue;
        for (size_t v = 0; v < c.value_count; ++v) {
            if (v != c.default_value())
                all.push_back({std::string(c.name) + "=" + c.values[v].name, c.values[v].hides_busy});
        }
    }
    return all;
}

// A row's factors, read back from the schedule it makes.
std::vector<Factor> factors_of(const campaign::PairwiseRow& row, const campaign::Schedule& s) {
    const board::FaultRegistry& registry = board::fault_registry();
    std::vector<Factor> all;
    for (const campaign::Setting& f : row.faults) {
        if (f.kind < registry.size()) {
            all.push_back({registry[f.kind].name + ":" + std::to_string(f.setting), registry[f.kind].ends_early,
                           registry[f.kind].draws_out_cycles});
        }
    }
    for (const std::string& r : s.readings) {
        bool hides = false;
        for (const board::ReadingChoice& c : board::reading_table()) {
            for (size_t v = 0; v < c.value_count; ++v) {
                if (r == std::string(c.name) + "=" + c.values[v].name) hides = c.values[v].hides_busy;
            }
        }
        all.push_back({r, hides});
    }
    return all;
}

std::string pair_key(e2e::Op op, const std::string& chip, const std::string& x, const std::string& y) {
    return std::to_string(static_cast<int>(op)) + " " + chip + " " + std::min(x, y) + " + " + std::max(x, y);
}

// Every pair of factors, faults at each edge setting and readings, meets
// on every part for every operation where both apply, in a row where
// nothing else may hide what they do together: every member that may end
// the operation early, or that shows no write cycle, is one of the pair.
TEST(Pairwise, covers_every_pair_of_kinds_and_readings_with_nothing_to_hide_it) {
    const board::FaultRegistry& registry = board::fault_registry();
    const campaign::Covering covering = campaign::covering_array(registry, 3);
    std::set<std::string> wanted, met;
    const e2e::Op ops[] = {e2e::Op::backup, e2e::Op::verify, e2e::Op::upload};
    for (const e2e::Op op : ops) {
        for (const std::string& chip : e2e::page_write_ids()) {
            const std::vector<Factor> all = factors_for(op, chip);
            for (size_t i = 0; i < all.size(); ++i) {
                for (size_t j = i + 1; j < all.size(); ++j) {
                    // Two settings of one fault, or two values of one reading, never meet.
                    const auto kind = [](const std::string& k) { return k.substr(0, k.find_first_of(":=")); };
                    // A part that shows no write cycle has none to draw out.
                    const bool contradict =
                        (all[i].draws_out_cycles && all[j].hides && all[j].key.find('=') != std::string::npos) ||
                        (all[j].draws_out_cycles && all[i].hides && all[i].key.find('=') != std::string::npos);
                    if (kind(all[i].key) != kind(all[j].key) && !contradict) {
                        wanted.insert(pair_key(op, chip, all[i].key, all[j].key));
                    }
                }
            }
        }
    }
    for (size_t r = 0; r < covering.rows.size(); ++r) {
        const campaign::PairwiseRow& row = covering.rows[r];
        const campaign::Schedule s = campaign::pairwise_schedule(row, r, registry);
        EXPECT_LE(s.faults.size(), 3u);
        std::set<std::string> choices;
        for (const std::string& reading : s.readings) {
            EXPECT_TRUE(choices.insert(reading.substr(0, reading.find('='))).second) << reading;
        }
        const std::vector<Factor> in_row = factors_of(row, s);
        ASSERT_GE(in_row.size(), 2u);
        for (size_t i = 0; i < in_row.size(); ++i) {
            for (size_t j = i + 1; j < in_row.size(); ++j) {
                bool shown = true;
                for (size_t k = 0; k < in_row.size(); ++k) shown = shown && (!in_row[k].hides || k == i || k == j);
                const std::string key = pair_key(row.op, row.chip, in_row[i].key, in_row[j].key);
                EXPECT_TRUE(wanted.count(key)) << "a pair that may not meet: " << key;
                if (shown) met.insert(key);
            }
        }
        if (r % 7 == 0) {
            EXPECT_NO_THROW(parsed(s));
        }
    }
    std::vector<std::string> missing;
    std::set_difference(wanted.begin(), wanted.end(), met.begin(), met.end(), std::back_inserter(missing));
    EXPECT_TRUE(missing.empty()) << missing.size() << " pairs never shown, the first " << missing.front();
}

std::vector<std::string> schedule_lines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("random fault campaign: ", 0) != 0) lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Shards run across machines with GNU parallel; here on this one.
TEST(Shards, three_shards_lines_together_are_the_whole_runs) {
    const std::vector<std::string> whole = {"--random", "14", "--seed", "77", "--every"};
    const e2e::BoardRun all = e2e::run_program(T29CAMPAIGN, whole);
    const e2e::BoardRun shards =
        e2e::run_program("parallel", {"-j3", "--sshlogin", ":", T29CAMPAIGN, "--random", "14", "--seed", "77",
                                      "--every", "--shard", "{}/3", ":::", "1", "2", "3"});
    ASSERT_EQ(all.status, shards.status) << shards.out << shards.err;
    const auto lines = schedule_lines(all.out);
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("schedule ", 0) == 0; }),
        14);
    EXPECT_EQ(schedule_lines(shards.out), lines);
    EXPECT_NE(shards.out.find("shard 3/3 (4 schedules)"), std::string::npos) << shards.out;
}

}  // namespace
