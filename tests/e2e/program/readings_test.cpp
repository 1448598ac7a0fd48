// Every reading of a place where the parts' sheets are silent, on each part
// it applies to, under start-up, Backup, Verify, Upload and an Upload whose
// first pass fails: the real program on the board, judged by the
// campaigns' rule, and ending as that reading demands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "host/board/devices/flash_readings.h"
#include "host/runner/part_names.h"
#include "tests/e2e/outside_check.h"

// Named: the build compiles the tests of this folder as one unit.
namespace each_reading {

using board::ChipKind;
using e2e::Op;

enum class Act { start_up, start_up_codes_first, start_up_identification_mode, backup, verify, upload, failing_upload };

struct ActRow {
    Act act;
    const char* name;
    Op op;
    std::string keys;
    std::vector<std::string> options;
};

const std::string upload_keys = std::string("3 Enter '") + e2e::upload_name + "' Enter y Esc 4 Enter";

// Start-up on an unprotected part, where identification's writes can reach
// the array, with the array as generated and beginning with the part's
// codes, and on a part that a program before left showing its codes; the
// operations on a part as a BIOS leaves it.
const ActRow acts[] = {
    {Act::start_up, "start-up, unprotected", Op::backup, "4 Enter", {"--flash-unprotected"}},
    {Act::start_up_codes_first,
     "start-up, unprotected, array beginning with the codes",
     Op::backup,
     "4 Enter",
     {"--flash-unprotected"}},
    {Act::start_up_identification_mode,
     "start-up in identification mode",
     Op::backup,
     "4 Enter",
     {"--flash-identification-mode"}},
    {Act::backup, "Backup", Op::backup, std::string("1 Enter '") + e2e::backup_name + "' Enter y Esc 4 Enter", {}},
    {Act::verify, "Verify", Op::verify, std::string("2 Enter '") + e2e::verify_name + "' Enter y Esc 4 Enter", {}},
    {Act::upload, "Upload", Op::upload, upload_keys, {}},
    {Act::failing_upload, "failing Upload", Op::upload, upload_keys, {"--flash-failing-passes", "1"}},
};

// How a run ends: as under the default readings, or in one of the truthful
// ends that a reading which makes the work impossible may leave.
enum class End { as_default, refused, restored, halted };

// A row of the table: one reading, or the readings of a model that another
// emulator has, all at once; the defaults where it names none.
struct ReadingRow {
    std::string name;
    std::vector<std::string> readings;
};

// Every value of every choice that is not its default, one at a time, the
// defaults themselves, and the other emulators' models.
std::vector<ReadingRow> rows() {
    std::vector<ReadingRow> all = {{"defaults", {}}};
    for (const board::ReadingChoice& c : board::reading_table()) {
        for (size_t v = 0; v < c.value_count; ++v) {
            const std::string reading = std::string(c.name) + "=" + c.values[v].name;
            if (v != c.default_value()) all.push_back({reading, {reading}});
        }
    }
    all.push_back({"sst-winbond-model",
                   {"id-reads=64k", "entries=three-too", "unknown-entry=swallowed", "commit=128th", "write-cycle=none",
                    "settle=none", "unloaded=kept"}});
    all.push_back({"atmel-family-model",
                   {"unknown-entry=swallowed", "unloaded=erased", "busy-command=ends-cycle", "read-in-sequence=drops",
                    "settle=none"}});
    return all;
}

board::FlashReadings readings_of(const ReadingRow& row) {
    board::FlashReadings r;
    for (const std::string& reading : row.readings) board::choose_reading(r, reading);
    return r;
}

// A row of one reading runs on the parts it applies to; a model's on all
// of them, each part taking what applies to it.
bool applies(const ReadingRow& row, ChipKind kind) {
    if (row.readings.size() != 1) return true;
    for (const board::ReadingChoice& c : board::reading_table()) {
        if (row.readings[0].rfind(std::string(c.name) + "=", 0) == 0) return c.applies_to(kind);
    }
    return true;
}

// The readings that make an operation impossible, and the end each forces.
struct Forced {
    const char* row;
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
// back. On the unprotected Winbond part the three-write entry is a page
// load of page 0xAA; start-up writes the page back but cannot see the
// rewrite land before it compares, and refuses the part, the load still open.
const Forced forced[] = {
    {"write-cycle=none", Act::upload, ChipKind::atmel_d5, End::halted},
    {"write-cycle=none", Act::upload, ChipKind::atmel_35, End::halted},
    {"write-cycle=none", Act::upload, ChipKind::winbond_c1, End::halted},
    {"write-cycle=none", Act::upload, ChipKind::sst_07, End::restored},
    {"write-cycle=none", Act::failing_upload, ChipKind::atmel_d5, End::halted},
    {"write-cycle=none", Act::failing_upload, ChipKind::atmel_35, End::halted},
    {"write-cycle=none", Act::failing_upload, ChipKind::winbond_c1, End::halted},
    {"write-cycle=none", Act::failing_upload, ChipKind::sst_07, End::restored},
    {"write-cycle=none", Act::start_up, ChipKind::winbond_c1, End::refused},
};

// An unprotected W29EE011 whose array begins with its codes and that shows
// no write cycle: the three-write entry, taken as page loads, rewrites page
// 0xAA without a sign, and offsets 0 and 1 read the codes before, during
// and after identification. Whether the copy taken at rest is the array or
// the codes of a part left in identification mode, nothing tells, so the
// copy may not be written back; start-up refuses the part, with the page as
// the stray load left it and "flash readings: write-cycle=none" on the end
// lines, a change the rule lays to the reading. `t29board --chip DA:C1
// --flash-image CODES-FIRST.BIN --flash-unprotected --flash-reading
// write-cycle=none --keys "4 Enter"`.
struct PageLeftByTheReading {
    const char* row;
    Act act;
    ChipKind kind;
};
const PageLeftByTheReading pages_left[] = {
    {"write-cycle=none", Act::start_up_codes_first, ChipKind::winbond_c1},
};

bool page_left(const std::string& row, Act act, ChipKind kind) {
    for (const PageLeftByTheReading& f : pages_left) {
        if (row == f.row && act == f.act && kind == f.kind) return true;
    }
    return false;
}

// Only page 0xAA, the one the three-write entry loads, differs.
bool only_page_aa_differs(const std::vector<uint8_t>& flash, const std::vector<uint8_t>& old) {
    const uint32_t first = 0x5555 & ~(e2e::page_size - 1);
    for (uint32_t k = 0; k < e2e::flash_size; ++k) {
        if (flash[k] != old[k] && (k < first || k >= first + e2e::page_size)) return false;
    }
    return flash != old;
}

// An array that begins with the part's codes reads at rest as the codes
// would: only a part seen writing the short entry into its array shows it
// apart, and any other is refused.
bool array_shown_apart(ChipKind kind, const board::FlashReadings& r) {
    return !board::traits_as_read(kind, r).three_write_id && r.unknown_entry == board::UnknownEntry::page_loads &&
           r.cycle_status == board::CycleStatus::shown;
}

End end_demanded(const ReadingRow& row, Act act, ChipKind kind) {
    for (const Forced& f : forced) {
        if (row.name == f.row && act == f.act && kind == f.kind) return f.end;
    }
    if (act == Act::start_up_codes_first && !array_shown_apart(kind, readings_of(row))) return End::refused;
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
        case Act::start_up:
        case Act::start_up_codes_first:
        case Act::start_up_identification_mode: return seen(e2e::status_exit, "", false);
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

// "flash readings: ..." as the end lines name the row's readings; none for
// the defaults.
std::string readings_line(const ReadingRow& row) {
    std::string line;
    for (const std::string& r : board::readings_not_default(readings_of(row))) line += (line.empty() ? "" : ", ") + r;
    return line.empty() ? "" : "\nflash readings: " + line + "\n";
}

void expect_end(const ReadingRow& row, const ActRow& a, ChipKind kind, const e2e::CheckedRun& c) {
    for (const auto& what : c.verdict.losses) ADD_FAILURE() << what << "\n" << c.run.out;
    for (const auto& what : c.verdict.dropped) ADD_FAILURE() << "dropped: " << what;
    const End end = end_demanded(row, a.act, kind);
    EXPECT_EQ(seen(c.run.status, c.line, refused(c)), demanded(a.act, end));
    // A refused part may keep what a stray load left, which the rule judges.
    const bool keeps_old = a.act != Act::upload || end == End::restored;
    if (end != End::halted && end != End::refused && keeps_old) {
        EXPECT_TRUE(c.flash_is_old);
    }
}

class EachReading : public ::testing::TestWithParam<ReadingRow> {};

TEST_P(EachReading, keeps_the_rule_and_ends_as_the_reading_demands) {
    const ReadingRow& row = GetParam();
    for (const ChipKind kind : board::page_write_kinds()) {
        if (!applies(row, kind)) continue;
        const std::string chip = runner::chip_id(board::chip_traits(kind));
        const std::vector<uint8_t> codes_first = e2e::beginning_with_codes(board::chip_traits(kind));
        for (const ActRow& a : acts) {
            SCOPED_TRACE(chip + ", " + a.name);
            std::vector<std::string> options = {"--chip", chip};
            for (const std::string& r : row.readings) options.insert(options.end(), {"--flash-reading", r});
            options.insert(options.end(), a.options.begin(), a.options.end());
            e2e::TempDir board;
            e2e::RunSetup setup;
            setup.op = a.op;
            setup.fast_write = false;  // the part's own cycle times
            if (a.act == Act::start_up_codes_first) setup.old_image = &codes_first;
            const e2e::CheckedRun c = e2e::run_and_check(board.path(), setup, a.keys, options);
            ASSERT_TRUE(c.verdict.ran) << c.run.err;
            expect_end(row, a, kind, c);
            if (page_left(row.name, a.act, kind)) {
                EXPECT_TRUE(c.rewrite_cut_short);
                EXPECT_TRUE(only_page_aa_differs(e2e::read_bytes(board.path() / "flash.bin"), codes_first));
            }
            const std::string named = readings_line(row);
            if (named.empty()) {
                EXPECT_EQ(c.run.out.find("\nflash readings: "), std::string::npos) << c.run.out;
            } else {
                EXPECT_NE(c.run.out.find(named), std::string::npos) << c.run.out;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Readings, EachReading, ::testing::ValuesIn(rows()), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
});

TEST(ReadingOption, refuses_an_unknown_choice_or_value_naming_what_there_is) {
    e2e::TempDir board;
    for (const auto& [bad, says] :
         std::vector<std::pair<std::string, std::string>>{{"settle=1s", "settle is one of none, 10us, 10ms, not '1s'"},
                                                          {"speed=fast", "with a CHOICE of id-reads, entries"}}) {
        const e2e::BoardRun r = e2e::run_script(board.path(), "4 Enter", {"--flash-reading", bad});
        EXPECT_EQ(r.status, runner::status::usage) << bad;
        EXPECT_NE(r.err.find("t29board: --flash-reading "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    }
}

}  // namespace each_reading
