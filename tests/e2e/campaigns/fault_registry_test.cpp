// The registry of faults: what it declares is what t29board takes, what
// docs/board.md shows and what the campaigns draw, with no other edit.
#include "host/board/fault_registry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "host/runner/t29board_options.h"
#include "pairwise_campaign.h"
#include "random_campaign.h"

namespace {

using board::ValueKind;

// Returns what stands between the two marks. The opening mark takes its newline with it, so the
// result begins at the table's first character. A page that can't be read is empty text, in which
// neither mark is found; that case, and marks in the wrong order, give a message that equals no
// table, so the comparison fails plainly instead of substr throwing.
std::string docs_fault_table() {
    std::ifstream in(std::string(T29_SOURCE_DIR) + "/docs/board.md");
    std::stringstream text;
    text << in.rdbuf();
    const std::string page = text.str();
    const std::string begin = "<!-- the fault table: made from host/board/fault_registry.cpp -->\n";
    const size_t from = page.find(begin);
    const size_t to = page.find("<!-- end of the fault table -->");
    if (from == std::string::npos || to == std::string::npos || to < from) return "(no fault table in docs/board.md)";
    return page.substr(from + begin.size(), to - from - begin.size());
}

// The match is exact, down to the newline before the end mark.
TEST(FaultRegistry, the_docs_table_is_the_registrys) {
    const std::string wanted = board::fault_table_markdown(board::fault_registry());
    EXPECT_EQ(docs_fault_table(), wanted) << "docs/board.md should hold, between its two marks:\n" << wanted;
}

// Each value at its ends and words, as the campaigns print it, is taken
// back as it was; one past an end is refused.
TEST(FaultRegistry, values_printed_are_values_taken_and_the_ends_hold) {
    for (const board::FaultDecl& f : board::fault_registry()) {
        for (const board::FaultOption& o : f.options) {
            if (o.values.empty()) continue;
            SCOPED_TRACE(o.name);
            // Two rounds: every value at its low end or first word, then every value at its high
            // end or last word.
            for (const bool high : {false, true}) {
                std::vector<board::Value> values;
                for (const auto& d : o.values) {
                    if (d.kind == ValueKind::mode) {
                        // A mode is told by its word's index alone and its number stays 0: of
                        // three words, the high round takes index 2.
                        values.push_back({0, high ? static_cast<int>(d.words.size()) - 1 : 0});
                    } else {
                        values.push_back({high ? d.high : d.low});
                    }
                }
                const std::string text = board::value_text(o, values);
                const auto back = board::parse_values(o, text);
                // Fatal, because the loop below indexes both lists by the same k.
                ASSERT_EQ(back.size(), values.size()) << text;
                for (size_t k = 0; k < values.size(); ++k) {
                    EXPECT_EQ(back[k].number, values[k].number) << text;
                    EXPECT_EQ(back[k].word, values[k].word) << text;
                }
            }
            // One value at a time goes past its end while the others stay in range, so a refusal
            // can only be due to value k.
            for (size_t k = 0; k < o.values.size(); ++k) {
                const auto& d = o.values[k];
                if (d.kind == ValueKind::mode) continue;
                std::vector<board::Value> past;
                for (const auto& e : o.values)
                    past.push_back({e.kind == ValueKind::mode ? 0 : e.high, e.kind == ValueKind::mode ? 0 : -1});
                // For a range of 1 to 1000 this tries 1001, and further down 0.
                past[k].number = d.high + 1;
                EXPECT_THROW(board::parse_values(o, board::value_text(o, past)), board::BadValue) << d.name;
                // Numbers are unsigned: one below 0 would wrap to a huge number and test the high
                // end again.
                if (d.low == 0) continue;
                past[k].number = d.low - 1;
                EXPECT_THROW(board::parse_values(o, board::value_text(o, past)), board::BadValue) << d.name;
            }
        }
    }
}

std::optional<runner::Options> parse(std::vector<std::string> args, const board::FaultRegistry& registry) {
    // The program's name goes in before any pointer is taken, since an insertion may move the
    // strings that argv points into. The pointers hold only while args lives, which is until
    // parse_options returns.
    args.insert(args.begin(), "t29board");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return runner::parse_options(static_cast<int>(argv.size()), argv.data(), "T29FLASH.COM", registry);
}

// A repeatable option adds one entry for each time it is given, in the order given, so the indices
// below follow the command line. An option that is not repeatable throws on its second use.
TEST(FaultRegistry, a_fault_given_more_than_once_strikes_each_time_and_one_that_is_not_is_refused) {
    const auto o = parse({"--keys", "", "--flash-slow-page", "every:0:12400", "--flash-slow-page", "3:1023:20000",
                          "--flash-slow-cycle", "6150:endless", "--flash-hang-page", "every:7"},
                         board::fault_registry());
    ASSERT_TRUE(o);
    const auto& f = o->config.flash.faults;
    ASSERT_EQ(f.slow_pages.size(), 2u);
    EXPECT_EQ(f.slow_pages[0].pass, board::every_pass);
    EXPECT_EQ(f.slow_pages[1].page, 1023u);
    EXPECT_EQ(f.slow_pages[1].extra_ms, 20000u);
    ASSERT_EQ(f.slow_cycles.size(), 1u);
    EXPECT_EQ(f.slow_cycles[0].cycle, 6150);
    // The word stands where milliseconds would, and sets a flag instead of a length.
    EXPECT_TRUE(f.slow_cycles[0].endless);
    ASSERT_EQ(f.hangs.size(), 1u);
    EXPECT_EQ(f.hangs[0].pass, board::every_pass);
    EXPECT_THROW(parse({"--keys", "", "--dos-short-read", "1", "--dos-short-read", "2"}, board::fault_registry()),
                 runner::UsageError);
}

// The throwaway fault: one row more, and nothing else.
board::FaultRegistry with_throwaway() {
    // A copy, so the row added here never reaches the board's own registry or the other tests.
    board::FaultRegistry registry = board::fault_registry();
    // Put last, the row leaves the index of every other fault as it was, which the check of the
    // pairs below counts on.
    registry.push_back({"throwaway",
                        {{"--flash-throwaway",
                          {{ValueKind::pass, "PASS", 1, 1000, {"every"}}, {ValueKind::page, "PAGE", 0, 1023}},
                          "a fault that lives in this test only",
                          [](const std::vector<board::Value>& v, board::Config& c) {
                              // Word 0 is "every"; a plain number carries no word index. So
                              // "every:12" becomes every_pass on page 12, and "2:0" pass 2 on page
                              // 0. The entry goes into the list that an existing fault fills, so
                              // the board needs nothing new to take it.
                              c.flash.faults.hangs.push_back(
                                  {v[0].word == 0 ? board::every_pass : static_cast<int>(v[0].number),
                                   static_cast<uint32_t>(v[1].number)});
                          }}},
                        board::Strikes::write_cycle,
                        board::upload,
                        true,
                        500});
    return registry;
}

TEST(FaultRegistry, a_fault_added_to_it_is_in_the_help_the_table_and_both_draws) {
    const board::FaultRegistry registry = with_throwaway();

    // The help goes to standard output, so the capture must begin before the parse, which returns
    // no options for --help.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(parse({"--help"}, registry));
    const std::string help = testing::internal::GetCapturedStdout();
    EXPECT_NE(help.find("--flash-throwaway PASS:PAGE"), std::string::npos) << help;
    EXPECT_NE(help.find("a fault that lives in this test only"), std::string::npos) << help;

    const auto o = parse({"--keys", "", "--flash-throwaway", "every:12", "--flash-throwaway", "2:0"}, registry);
    ASSERT_TRUE(o);
    ASSERT_EQ(o->config.flash.faults.hangs.size(), 2u);
    EXPECT_EQ(o->config.flash.faults.hangs[0].page, 12u);

    EXPECT_NE(
        board::fault_table_markdown(registry).find(
            "| throwaway | `--flash-throwaway PASS:PAGE` | a fault that lives in this test only | PASS 1 to 1000, "
            "or every; PAGE 0 to 1023 | a write cycle | Upload | yes |"),
        std::string::npos);

    // The seed is fixed, so the same hundred schedules are drawn on every run.
    size_t drawn = 0;
    for (uint64_t i = 0; i < 100; ++i) {
        const campaign::Schedule s = campaign::draw_schedule(4, i, registry);
        for (const auto& f : s.faults) {
            if (f.kind != "throwaway") continue;
            ++drawn;
            ASSERT_GE(f.options.size(), 2u);
            EXPECT_EQ(f.options[0], "--flash-throwaway");
            // The drawn options go back through the parser, which shows that the campaign draws
            // only values the option takes.
            std::vector<std::string> args = {"--keys", ""};
            args.insert(args.end(), f.options.begin(), f.options.end());
            EXPECT_NO_THROW(parse(args, registry)) << f.what;
        }
    }
    // About 30 are expected: 600 schedules in a thousand are Uploads, and the fault strikes half
    // of those. The bound lies well below that.
    EXPECT_GT(drawn, 10u);

    const campaign::Covering covering = campaign::covering_array(registry, 3);
    std::set<std::string> met;
    for (const auto& t : covering.covered) {
        // A tuple holds its lower kind index in a. The throwaway is the last fault, so as b it is
        // paired with every other fault it met; the readings, numbered after the faults, would
        // have it as a and are left out here.
        if (campaign::kind_name(registry, t.b) == "throwaway") met.insert(campaign::kind_name(registry, t.a));
    }
    EXPECT_TRUE(met.count("slow page"));
    EXPECT_TRUE(met.count("identification mode"));
    EXPECT_FALSE(met.count("room on the drive"));  // a Backup fault: the two never meet
}

}  // namespace
