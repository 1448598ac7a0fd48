// Every reading of a place where the parts' sheets are silent, on each part
// it applies to, under start-up, Backup, Verify, Upload and an Upload whose
// first pass fails: the real program on the board, judged by the
// campaigns' rule, and ending as that reading demands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "outside_check.h"

// Named: the build compiles the tests of this folder as one unit.
namespace each_reading {

using board::ChipKind;
using e2e::Op;

enum class Act { start_up, backup, verify, upload, failing_upload };

struct ActRow {
    Act act;
    const char* name;
    Op op;
    std::string keys;
    std::vector<std::string> options;
};

const std::string upload_keys = std::string("3 Enter '") + e2e::upload_name + "' Enter y Esc 4 Enter";

// Start-up on an unprotected part, where identification's writes can reach
// the array; the operations on a part as a BIOS leaves it.
const ActRow acts[] = {
    {Act::start_up, "start-up", Op::backup, "4 Enter", {"--flash-unprotected"}},
    {Act::backup, "Backup", Op::backup, std::string("1 Enter '") + e2e::backup_name + "' Enter y Esc 4 Enter", {}},
    {Act::verify, "Verify", Op::verify, std::string("2 Enter '") + e2e::verify_name + "' Enter y Esc 4 Enter", {}},
    {Act::upload, "Upload", Op::upload, upload_keys, {}},
    {Act::failing_upload, "failing Upload", Op::upload, upload_keys, {"--flash-failing-passes", "1"}},
};

// How a run ends: as under the default readings, or in one of the truthful
// ends that a reading which makes the work impossible may leave.
enum class End { as_default, refused, restored, halted };

// The readings that make an operation impossible, and the end each forces.
struct Forced {
    const char* reading;
    Act act;
    ChipKind kind;
    End end;
};

// A part that never shows that it is writing and commits a page only when
// its byte-load window has passed: the program takes each page for done at
// its first poll and sends the next one into the open load. No pass can
// verify; the Atmel and Winbond parts end each load at a byte for another
// page, so the restores fail too, and the machine halts. The SST part moves
// its load to the page of the last byte, and a restore gets the old image
// back.
const Forced forced[] = {
    {"write-cycle=none", Act::upload, ChipKind::atmel_d5, End::halted},
    {"write-cycle=none", Act::upload, ChipKind::atmel_35, End::halted},
    {"write-cycle=none", Act::upload, ChipKind::winbond_c1, End::halted},
    {"write-cycle=none", Act::upload, ChipKind::sst_07, End::restored},
    {"write-cycle=none", Act::failing_upload, ChipKind::atmel_d5, End::halted},
    {"write-cycle=none", Act::failing_upload, ChipKind::atmel_35, End::halted},
    {"write-cycle=none", Act::failing_upload, ChipKind::winbond_c1, End::halted},
    {"write-cycle=none", Act::failing_upload, ChipKind::sst_07, End::restored},
    // The three-write entry is a page load of page 0xAA on the unprotected
    // Winbond part; start-up writes it back, but cannot see the rewrite
    // land before it compares, and refuses the part with the load still open.
    {"write-cycle=none", Act::start_up, ChipKind::winbond_c1, End::refused},
};

End end_demanded(const std::string& reading, Act act, ChipKind kind) {
    for (const Forced& f : forced) {
        if (reading == f.reading && act == f.act && kind == f.kind) return f.end;
    }
    return End::as_default;
}

// What the run showed: the exit status, the last result line, and whether
// start-up refused the part.
std::string seen(int status, const std::string& line, bool refused) {
    return "status " + std::to_string(status) + ", \"" + line + "\"" + (refused ? ", refused" : "");
}

std::string demanded(Act act, End end) {
    switch (end) {
        case End::refused: return seen(e2e::status_exit, "", true);
        case End::restored: return seen(e2e::status_exit, e2e::text::unchanged, false);
        case End::halted: return seen(e2e::status_halt, "", false);
        case End::as_default: break;
    }
    switch (act) {
        case Act::start_up: return seen(e2e::status_exit, "", false);
        case Act::backup: return seen(e2e::status_exit, e2e::text::backup_done, false);
        case Act::verify: return seen(e2e::status_exit, e2e::text::verify_ok, false);
        case Act::upload: return seen(e2e::status_reset, e2e::text::installed, false);
        case Act::failing_upload: return seen(e2e::status_exit, e2e::text::unchanged, false);
    }
    return "";
}

bool refused(const e2e::CheckedRun& c) {
    const auto& n = e2e::text::not_accepted;
    return !c.run.screens.empty() && c.run.screens.back().text(17, 13, static_cast<int>(n.size())) == n;
}

// Every value of every choice that is not its default, and "" for the
// defaults themselves.
std::vector<std::string> readings() {
    std::vector<std::string> all = {""};
    for (const board::ReadingChoice& c : board::reading_table()) {
        for (size_t v = 0; v < c.value_count; ++v) {
            if (v != c.default_value()) all.push_back(std::string(c.name) + "=" + c.values[v].name);
        }
    }
    return all;
}

bool applies(const std::string& reading, ChipKind kind) {
    for (const board::ReadingChoice& c : board::reading_table()) {
        if (reading.rfind(std::string(c.name) + "=", 0) == 0) return c.applies_to(kind);
    }
    return true;
}

class EachReading : public ::testing::TestWithParam<std::string> {};

TEST_P(EachReading, keeps_the_rule_and_ends_as_the_reading_demands) {
    const std::string reading = GetParam();
    for (const ChipKind kind : board::page_write_kinds()) {
        if (!applies(reading, kind)) continue;
        const std::string chip = runner::chip_id(board::chip_traits(kind));
        for (const ActRow& a : acts) {
            SCOPED_TRACE(chip + ", " + a.name);
            std::vector<std::string> options = {"--chip", chip};
            if (!reading.empty()) options.insert(options.end(), {"--flash-reading", reading});
            options.insert(options.end(), a.options.begin(), a.options.end());
            e2e::TempDir board;
            e2e::RunSetup setup;
            setup.op = a.op;
            const e2e::CheckedRun c = e2e::run_and_check(board.path(), setup, a.keys, options);
            ASSERT_TRUE(c.verdict.ran) << c.run.err;
            for (const auto& what : c.verdict.losses) ADD_FAILURE() << what << "\n" << c.run.out;
            for (const auto& what : c.verdict.dropped) ADD_FAILURE() << "dropped: " << what;
            const End end = end_demanded(reading, a.act, kind);
            EXPECT_EQ(seen(c.run.status, c.line, refused(c)), demanded(a.act, end));
            // A refused part may keep what a stray load left, which the rule judges.
            const bool keeps_old = a.act != Act::upload || end == End::restored;
            if (end != End::halted && end != End::refused && keeps_old) {
                EXPECT_TRUE(c.flash_is_old);
            }
            // The end lines say which readings the part had.
            const bool named = c.run.out.find("\nflash readings: " + reading + "\n") != std::string::npos;
            EXPECT_EQ(named, !reading.empty()) << c.run.out;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Readings, EachReading, ::testing::ValuesIn(readings()), [](const auto& info) {
    std::string name = info.param.empty() ? "defaults" : info.param;
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
});

TEST(ReadingOption, refuses_an_unknown_choice_or_value_naming_what_there_is) {
    e2e::TempDir board;
    for (const auto& [bad, says] : std::vector<std::pair<std::string, std::string>>{
             {"settle=1s", "settle is one of none, 10us, 10ms, not '1s'"},
             {"speed=fast", "with a CHOICE of id-reads, entries"}}) {
        const e2e::BoardRun r = e2e::run_script(board.path(), "4 Enter", {"--flash-reading", bad});
        EXPECT_EQ(r.status, runner::status::usage) << bad;
        EXPECT_NE(r.err.find("t29board: --flash-reading "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    }
}

}  // namespace each_reading
