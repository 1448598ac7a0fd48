// T29FLASH.COM in t29board from key scripts: what the user sees at each key
// wait, how the run ends, what the board folder keeps, and how the runner
// answers a command line it cannot use. Small programs of our own drive
// the runner's processor paths that the program only reaches on a board
// in trouble (halt, reset, faults, its own DOS handlers).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

#include "host/runner/folder/trace_file.h"
#include "host/runner/program_run.h"
#include "tests/e2e/board_run.h"

namespace {

namespace fs = std::filesystem;
using e2e::BoardRun;
using e2e::read_bytes;
using e2e::read_text;
using e2e::Screen;
using e2e::write_bytes;

// The frame characters are code page 437 codes above 0x7F. Screen rows hold plain char, which may
// be signed, so the tests cast each cell to uint8_t before comparing it with one of these.
constexpr uint8_t box_top_left = 0xDA, box_top_right = 0xBF, box_bottom_left = 0xC0, box_bottom_right = 0xD9;
constexpr uint8_t box_horizontal = 0xC4, box_vertical = 0xB3;

// The blanks at both ends belong to each label, because the highlight bar covers them too: " 1.
// Backup " is 11 cells wide and " 4. Exit " only 9.
const char* const labels[4] = {" 1. Backup ", " 2. Verify ", " 3. Upload ", " 4. Exit "};

// The label drawn in `highlight`, or -1.
int highlighted_item(const Screen& s, uint8_t highlight) {
    // Starts at -1 for none. The first label found stores its index, and a second one turns the
    // result into -2, where it stays. A screen with two highlighted items therefore equals no
    // expected index.
    int found = -1;
    for (int i = 0; i < 4; ++i) {
        const int width = static_cast<int>(std::string(labels[i]).size());
        // Item i stands on row 11 + i from column 19, and the whole width of the label has to
        // carry the attribute. A bar that covers only part of a label does not count.
        if (s.attributes_are(11 + i, 19, width, highlight)) found = found == -1 ? i : -2;
    }
    return found;
}

// One display setting with the attribute bytes it should give. An attribute holds the background
// in the high four bits and the foreground in the low four, so 0x70 is 0x07 with the two colours
// swapped. `panel` tells whether the frame area may differ in colour from the rest of the screen.
struct Display {
    const char* name;
    std::vector<std::string> options;
    uint8_t normal, highlight, frame;
    bool panel;
};
// GoogleTest finds this by argument type and prints the name in failure messages instead of a dump
// of the struct's bytes.
void PrintTo(const Display& d, std::ostream* os) { *os << d.name; }

class StartUp : public ::testing::TestWithParam<Display> {};

TEST_P(StartUp, draws_title_frame_and_menu_and_waits_with_the_cursor_hidden) {
    const Display& d = GetParam();
    e2e::TempDir board;
    // An empty script stops the run at the program's first key wait. That gives status 5 and
    // exactly one screen, the one a user sees after start.
    const BoardRun r = e2e::run_script(board.path(), "", d.options);
    ASSERT_EQ(r.status, 5) << r.out << r.err;
    EXPECT_EQ(r.outcome.rfind("keys exhausted", 0), 0u) << r.outcome;
    ASSERT_EQ(r.screens.size(), 1u);
    const Screen& s = r.screens[0];

    EXPECT_EQ(static_cast<uint8_t>(s.rows[2][18]), box_top_left);
    // The corners stand in columns 18 and 61, which leaves 61 - 18 - 1 = 42 cells of horizontal
    // line between them.
    EXPECT_EQ(s.text(2, 19, 42), std::string(42, static_cast<char>(box_horizontal)));
    EXPECT_EQ(static_cast<uint8_t>(s.rows[2][61]), box_top_right);
    for (int row = 3; row <= 7; ++row) {
        EXPECT_EQ(static_cast<uint8_t>(s.rows[row][18]), box_vertical) << row;
        EXPECT_EQ(static_cast<uint8_t>(s.rows[row][61]), box_vertical) << row;
    }
    EXPECT_EQ(static_cast<uint8_t>(s.rows[8][18]), box_bottom_left);
    EXPECT_EQ(static_cast<uint8_t>(s.rows[8][61]), box_bottom_right);
    EXPECT_EQ(s.text(4, 23, 34), "Triton 29C010 Quarrowdenmistlebane");
    // Only asks that something is written on this row inside the frame; the wording is left open.
    EXPECT_NE(s.text(6, 20, 40), std::string(40, ' '));
    // The frame's colour reaches one column past the box on either side, columns 17 to 62. With 17
    // columns on the left and 17 on the right that makes 17 + 46 + 17 = 80, so no cell of these
    // rows goes unchecked.
    for (int row = 2; row <= 8; ++row) {
        EXPECT_TRUE(s.attributes_are(row, 17, 46, d.frame)) << row;
        EXPECT_TRUE(s.attributes_are(row, 0, 17, d.normal)) << row;
        EXPECT_TRUE(s.attributes_are(row, 63, 17, d.normal)) << row;
    }
    EXPECT_EQ(s.text(2, 17, 1), " ");
    // Without a panel the two attributes in the parameter must be equal, or the checks above would
    // demand a coloured area that such a display does not have.
    if (!d.panel) {
        EXPECT_EQ(d.frame, d.normal);
    }

    EXPECT_EQ(s.text(11, 19, 11), " 1. Backup ");
    EXPECT_EQ(s.text(11, 33, 27), "Copy Flash into backup file");
    EXPECT_EQ(s.text(12, 19, 11), " 2. Verify ");
    EXPECT_EQ(s.text(12, 33, 28), "Compare Flash to backup file");
    EXPECT_EQ(s.text(13, 19, 11), " 3. Upload ");
    EXPECT_EQ(s.text(13, 33, 28), "Transfer new BIOS into Flash");
    EXPECT_EQ(s.text(14, 19, 9), " 4. Exit ");
    EXPECT_EQ(s.text(14, 33, 17), "Quit this program");
    EXPECT_EQ(highlighted_item(s, d.highlight), 0);
    EXPECT_EQ(s.text(17, 13, 53), "Press <Enter> when the cursor is on the desired entry");
    // These are the 13 rows left over from the frame (2 to 8), the menu (11 to 14) and the prompt
    // (17). Together with the checks above, stray text or colour on them cannot go unnoticed.
    for (int row : {0, 1, 9, 10, 15, 16, 18, 19, 20, 21, 22, 23, 24}) {
        EXPECT_EQ(s.rows[row], std::string(80, ' ')) << row;
        EXPECT_TRUE(s.attributes_are(row, 0, 80, d.normal)) << row;
    }
    EXPECT_EQ(s.cursor, "cursor hidden");
}

// The last argument turns `name` into the suffix of the test's name. GoogleTest accepts only
// letters, digits and underscores there, and the names within one suite must differ.
INSTANTIATE_TEST_SUITE_P(Displays, StartUp,
                         ::testing::Values(Display{"colour", {}, 0x1B, 0x20, 0x78, true},
                                           Display{"monochrome", {"--monochrome"}, 0x07, 0x70, 0x07, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A start the program turns down: the runner options that bring it about, and the message lines
// with the column where they begin.
struct Refusal {
    const char* name;
    std::vector<std::string> options;
    int column;
    std::vector<const char*> lines;  // from row 17 down; "" for a blank row
};
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class Refusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refusals, show_their_lines_highlight_exit_and_end_with_code_0_on_one_key) {
    const Refusal& c = GetParam();
    e2e::TempDir board;
    // The script has a single key. If the program waited a second time the script would run out
    // and the status would be 5, so status 0 with one screen shows that one key is enough.
    const BoardRun r = e2e::run_script(board.path(), "Esc", c.options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.outcome, "exit code 0");
    ASSERT_EQ(r.screens.size(), 1u);
    const Screen& s = r.screens[0];
    // Line i of the message belongs on row 17 + i. An empty string asks for a wholly blank row,
    // which pins down that a one-line message has nothing below it.
    for (size_t i = 0; i < c.lines.size(); ++i) {
        const std::string text = c.lines[i];
        const int row = 17 + static_cast<int>(i);
        if (text.empty()) {
            EXPECT_EQ(s.rows[row], std::string(80, ' ')) << row;
            continue;
        }
        EXPECT_EQ(s.text(row, c.column, static_cast<int>(text.size())), text);
        // Blank cells up to the column prove that the text starts there and is not the tail of
        // something longer.
        EXPECT_EQ(s.text(row, 0, c.column), std::string(c.column, ' '));
    }
    // 0x20 is the highlight of the colour display, which holds here because no case asks for
    // monochrome. Index 3 is Exit.
    EXPECT_EQ(highlighted_item(s, 0x20), 3);
    // The longest message takes three rows, 17 to 19, so row 20 stays blank in every case.
    EXPECT_EQ(s.rows[20], std::string(80, ' '));
}

INSTANTIATE_TEST_SUITE_P(
    Checks, Refusals,
    ::testing::Values(
        Refusal{"protected_mode",
                {"--protected-mode", "--memory-end", "0x0001"},  // the memory test never runs
                17,
                {"This program cannot be run from Protected-Mode.", "Please disable your Memory Manager (or whatever",
                 "enabled P.M.), and then restart this program."}},
        Refusal{
            "memory",
            {"--memory-end", "0x3000"},
            15,
            {"There is insufficient memory to run this program.", "Please remove some programs from your AUTOEXEC.BAT",
             "and/or CONFIG.SYS, and then restart this program."}},
        Refusal{
            "no_bridge", {"--bridge", "none"}, 12, {"This program can only be used with a Triton motherboard.", ""}},
        Refusal{
            "another_bridge", {"--bridge", "other"}, 12, {"This program can only be used with a Triton motherboard."}},
        Refusal{"unknown_flash_part",
                {"--chip", "unknown"},
                13,
                {"This program can only be used with 29C010 Flash BIOS.", ""}},
        // Identification never reaches a part behind the jumper.
        Refusal{"write_protect_jumper",
                {"--write-protect-jumper"},
                13,
                {"This program can only be used with 29C010 Flash BIOS."}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Menu, arrows_wrap_and_the_highlight_follows_every_key) {
    e2e::TempDir board;
    const BoardRun r = e2e::run_script(board.path(), "Down Down Down Down Up Up KpDown KpUp KpDown Enter");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Screen i is taken at the wait before key i + 1, so ten keys give ten screens. Starting at 0,
    // four Downs go 1, 2, 3 and wrap to 0; two Ups wrap to 3 and go to 2; the keypad keys then
    // give 3, 2, 3, and Enter leaves on Exit.
    const std::vector<int> expected = {0, 1, 2, 3, 0, 3, 2, 3, 2, 3};
    ASSERT_EQ(r.screens.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(highlighted_item(r.screens[i], 0x20), expected[i]) << i;
}

TEST(Menu, every_way_to_exit_ends_the_run_with_code_0) {
    // Esc, Ctrl-C and Ctrl-Break do nothing in the menu; digits select by
    // their character, keypad 2 with Num Lock on included.
    for (const char* keys : {"Up Enter", "4 Enter", "Kp2 Up Up KpEnter", "Esc CtrlC Ctrl+C F1 Down*3 Enter"}) {
        // Names the key script in each failure message, since all the scripts run through the same
        // checks.
        SCOPED_TRACE(keys);
        e2e::TempDir board;
        const BoardRun r = e2e::run_script(board.path(), keys);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.outcome, "exit code 0");
        ASSERT_FALSE(r.screens.empty());
        // The last screen is the one at which the final Enter was awaited. In "Kp2 Up Up KpEnter",
        // for example, the digit selects index 1, the first Up gives 0 and the second wraps to 3.
        EXPECT_EQ(highlighted_item(r.screens.back(), 0x20), 3);
    }
}

TEST(Menu, a_digit_selects_without_running_and_the_script_running_out_says_so) {
    e2e::TempDir board;
    const BoardRun r = e2e::run_script(board.path(), "3 @selected");
    EXPECT_EQ(r.status, 5);
    // The count is of keys, not of script words: the mark @selected adds nothing to it, so the
    // script has one key.
    EXPECT_EQ(r.outcome, "keys exhausted: the program waited for a key after the last of 1");
    // One screen is from the wait for the digit and one from the wait that found no key. Had the
    // digit also run the item, the prompt checked below would no longer be the menu's.
    ASSERT_EQ(r.screens.size(), 2u);
    EXPECT_EQ(highlighted_item(r.at("selected"), 0x20), 2);
    EXPECT_EQ(r.at("selected").text(17, 13, 53), "Press <Enter> when the cursor is on the desired entry");
}

// Ctrl held with a key and Insert's toggle of the BIOS flag byte reach the
// program as the BIOS reports them; the cursor shape follows insert mode.
TEST(Keys, ctrl_home_and_insert_reach_the_file_name_editor) {
    e2e::TempDir board;
    const BoardRun r =
        e2e::run_script(board.path(), "Enter 'ABCD' Left Left @before Ctrl+Home @cut Insert @inserting X @typed");
    const Screen& before = r.at("before");
    EXPECT_EQ(before.text(17, 22, 5), "ABCD ");
    // The name field starts at column 22. Four letters put the cursor at column 26 and two Lefts
    // bring it back to 24, between B and C.
    EXPECT_EQ(before.cursor, "cursor at row 17, column 24, underline");
    const Screen& cut = r.at("cut");
    // Ctrl+Home removes what stands left of the cursor, here "AB". The rest moves to the start of
    // the field and the cursor goes with it to column 22.
    EXPECT_EQ(cut.text(17, 22, 5), "CD   ");
    EXPECT_EQ(cut.cursor, "cursor at row 17, column 22, underline");
    EXPECT_EQ(r.at("inserting").cursor, "cursor at row 17, column 22, block");
    // With the block cursor the X takes the place of the C, so "CD" becomes "XD" and not "XCD",
    // and the cursor moves on by one.
    EXPECT_EQ(r.at("typed").text(17, 22, 3), "XD ");
    EXPECT_EQ(r.at("typed").cursor, "cursor at row 17, column 23, block");
}

// A mark names the key wait for the key after it, at the end the one for a
// key the script does not have; t29board prints it on that wait's line,
// and a run in this process sees the same screen and board time there.
TEST(Keys, a_mark_names_the_wait_for_the_key_after_it) {
    // Each character of a quoted text is a key of its own. 1 and Enter are keys 1 and 2, M.BIN is
    // 3 to 7, its Enter is 8, y is 9 and the last Enter is 10, which gives the wait numbers listed
    // below. @end has no key after it and names wait 11.
    const std::string keys = "@menu 1 Enter @name 'M.BIN' Enter @commence y @result Enter @end";
    e2e::TempDir printed, here;
    // Status 5 is the expected end here: the script leaves the program waiting in order to have a
    // screen for @end.
    const BoardRun r = e2e::run_script(printed.path(), keys);
    EXPECT_EQ(r.status, 5) << r.out << r.err;
    const std::vector<std::pair<const char*, int>> waits = {
        {"menu", 1}, {"name", 3}, {"commence", 9}, {"result", 10}, {"end", 11}};
    for (const auto& [mark, wait] : waits) EXPECT_EQ(r.at(mark).wait, wait) << mark;
    EXPECT_NE(r.out.find("--- key wait 10 @result: next key Enter ---"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("--- key wait 11 @end: no keys left ---"), std::string::npos) << r.out;
    EXPECT_EQ(r.at("menu").text(17, 13, 53), "Press <Enter> when the cursor is on the desired entry");
    EXPECT_EQ(r.at("commence").text(18, 22, 19), "Press Y to commence");
    EXPECT_EQ(r.at("result").text(19, 22, 30), "Backup completed successfully.");
    // Between them the part was read whole: 32768 dwords of four ISA cycles.
    EXPECT_GT(r.at("result").board_s(), r.at("commence").board_s() + 32768 * 4 * 0.72e-6);

    // The same script is run again through the runner's classes, on a second, empty board folder,
    // so that both runs start from a newly made board.
    runner::RunSetup setup;
    setup.com = read_bytes(T29FLASH_COM);
    setup.processor.strict = true;
    setup.board = runner::FolderBoard{here.path()};
    setup.keys = runner::parse_key_script(keys);
    // `setup` is moved from here and must not be used afterwards. `run` has to outlive the loop
    // below, because at() hands out pointers.
    runner::ProgramRun run(std::move(setup));
    EXPECT_EQ(run.run().kind, runner::Outcome::Kind::keys_exhausted);
    for (const auto& [mark, wait] : waits) {
        SCOPED_TRACE(mark);
        const runner::MarkSeen* seen = run.at(mark);
        // ASSERT and not EXPECT, because the following lines dereference the pointer.
        ASSERT_NE(seen, nullptr);
        EXPECT_EQ(seen->wait, wait);
        EXPECT_EQ(seen->rows, r.at(mark).rows);
        // One side counts board time in nanoseconds and the other in seconds, so the first is
        // divided by 1e9. They may differ by a microsecond at most.
        EXPECT_NEAR(static_cast<double>(seen->board_ns) / 1e9, r.at(mark).board_s(), 1e-6);
    }
    // A name that is not in the script is answered with a null pointer, so callers must check
    // before they use the result.
    EXPECT_EQ(run.at("elsewhere"), nullptr);
}

// A key typed ahead is in the BIOS buffer as soon as the key before it is
// pressed: the menu takes both Downs without waiting again, while the
// commence question throws away the y typed before it and waits for its
// own answer.
TEST(Keys, a_key_typed_ahead_is_there_before_the_program_waits_again) {
    e2e::TempDir board;
    const BoardRun menu = e2e::run_script(board.path(), "Down Ahead+Down Ahead+Down @typed Enter");
    EXPECT_EQ(menu.status, 0) << menu.out << menu.err;
    // The first screen is from the wait for the first Down and the second from the wait for Enter.
    // The two keys typed ahead cause no wait of their own; with them sent the ordinary way there
    // would be four screens.
    ASSERT_EQ(menu.screens.size(), 2u) << menu.out;
    const e2e::Screen& second = menu.at("typed");
    // Column 20 lies inside both labels. Differing attributes show that the highlight is on just
    // one of the two rows, and the Enter that then ends the run with status 0 shows that it is on
    // Exit.
    EXPECT_NE(second.attribute(14, 20), second.attribute(11, 20)) << "Exit is highlighted, Backup is not";

    const BoardRun asked = e2e::run_script(board.path(), "1 Enter 'B.BIN' Enter Ahead+y n 4 Enter");
    EXPECT_EQ(asked.status, 0) << asked.out << asked.err;
    // Had the question accepted the early y, the backup would have gone ahead and left this file
    // in the drive folder. The n is the answer it has to take.
    EXPECT_FALSE(fs::exists(board.path() / "drive" / "B.BIN"));
}

// The trace shows the interrupt flag as the emulated processor had it at
// each bus cycle: off for every flash access, on for the DOS calls.
TEST(Trace, records_each_bus_cycle_with_the_interrupt_flag_of_the_moment) {
    e2e::TempDir board;
    const fs::path trace = board.path() / "trace.txt";
    ASSERT_EQ(e2e::run_script(board.path(), "4 Enter", {"--trace", trace.string()}).status, 0);
    std::ifstream in(trace);
    std::string time, kind, address, width, value, flag;
    int flash = 0, calls = 0;
    // Reads words and not lines, so it depends on each trace line having exactly six fields
    // without blanks inside them. A field more or less would shift everything read after it.
    while (in >> time >> kind >> address >> width >> value >> flag) {
        // Matching the beginning takes in both the reads and the writes of the flash.
        if (kind.rfind("flash", 0) == 0) {
            ++flash;
            EXPECT_EQ(flag, "-") << time << " " << kind << " " << address;
        }
        if (kind == "int" && address == "21") {
            ++calls;
            EXPECT_EQ(flag, "IF") << time;
        }
    }
    // Without these two counts the test would also pass on an empty trace, where the loop body
    // never runs.
    EXPECT_GT(flash, 0);
    EXPECT_GT(calls, 0);
}

TEST(Trace, of_some_kinds_holds_the_lines_of_those_kinds_of_the_whole_one) {
    e2e::TempDir board;
    const fs::path whole = board.path() / "whole.txt", some = board.path() / "some.txt";
    // The first run also makes the board, and the second uses it again. The comparison below
    // includes the times in the lines, so the two runs must take exactly the same emulated time.
    ASSERT_EQ(e2e::run_script(board.path(), "4 Enter", {"--trace", whole.string()}).status, 0);
    ASSERT_EQ(
        e2e::run_script(board.path(), "4 Enter", {"--trace", some.string(), "--trace-kinds", "flash-read,int"}).status,
        0);
    std::ifstream in(whole);
    std::string kept, line;
    while (std::getline(in, line)) {
        // The blanks around each word make it match the kind column as a whole and not a part of
        // some longer word.
        if (line.find(" flash-read ") != std::string::npos || line.find(" int ") != std::string::npos) {
            kept += line + "\n";
        }
    }
    // Makes sure that both kinds occur, so that the equality below is not one of two empty texts.
    EXPECT_NE(kept.find(" int "), std::string::npos);
    EXPECT_NE(kept.find(" flash-read "), std::string::npos);
    EXPECT_EQ(e2e::read_text(some), kept);
    // "flash" is refused although "flash-read" is accepted: a kind has to be written out in full,
    // and a beginning shared by several kinds does not select them.
    EXPECT_EQ(e2e::run_script(board.path(), "4 Enter", {"--trace", some.string(), "--trace-kinds", "flash,int"}).status,
              2);
}

// A run in the caller's own process, as the campaigns make them, is the
// program's run: the same screens, end lines, status and files, and its bus
// watch sees what a trace of the same kinds holds, in order.
TEST(Trace, a_run_in_this_process_is_the_programs_and_its_watch_sees_the_traced_events) {
    e2e::TempDir own, here;
    const std::string keys = "1 Enter 'BACKUP.BIN' Enter y Enter 4 Enter";
    const fs::path traced = own.path() / "trace.txt", watched = here.path() / "watched.txt";
    const BoardRun a =
        e2e::run_script(own.path(), keys, {"--trace", traced.string(), "--trace-kinds", "flash-read,int"});
    // The callback below keeps a reference to `seen`, so it has to stay in place until the run is
    // over.
    board::Trace seen;
    runner::RunPlace place;
    place.watch.bus = [&](const board::TraceEvent& e) { seen.record(e); };
    // A mask with one bit per kind, at the position of the enumerator's value. It has to name the
    // same two kinds as the --trace-kinds option above, or the two files at the end would differ.
    place.watch.bus_kinds = 1u << static_cast<int>(board::TraceEvent::Kind::flash_read) |
                            1u << static_cast<int>(board::TraceEvent::Kind::interrupt_call);
    const BoardRun b = e2e::run_script_here(here.path(), keys, {}, place);
    // The first run must have ended well before it can serve as the measure for the second; two
    // runs that failed alike would otherwise pass.
    ASSERT_EQ(a.status, 0) << a.out << a.err;
    EXPECT_EQ(b.status, a.status);
    EXPECT_EQ(b.out, a.out);
    EXPECT_EQ(b.err, a.err);
    EXPECT_EQ(read_bytes(here.path() / "drive" / "BACKUP.BIN"), read_bytes(own.path() / "drive" / "BACKUP.BIN"));
    {
        // The inner braces end the life of `out` before the file is read back below.
        runner::OutputFile out(watched, "the watched events");
        runner::write_trace(seen, out);
    }
    const std::string trace = read_text(traced);
    // 131072 bytes are 32768 dwords. The backup reads each of them, and the DOS calls come on top,
    // hence strictly more lines than that.
    EXPECT_GT(std::count(trace.begin(), trace.end(), '\n'), 32768);  // every dword of the flash, and the calls
    EXPECT_EQ(read_text(watched), trace);
}

// Exit is chosen at once, so whatever is in the folder afterwards comes from starting the board
// and not from a menu operation.
TEST(BoardFolder, first_start_makes_flash_cmos_and_drive_and_later_runs_keep_them) {
    e2e::TempDir board;
    ASSERT_EQ(e2e::run_script(board.path(), "4 Enter").status, 0);
    const auto flash = read_bytes(board.path() / "flash.bin");
    ASSERT_EQ(flash.size(), 131072u);
    EXPECT_EQ(std::string(flash.begin(), flash.begin() + 22), "T29 VIRTUAL BOARD BIOS");
    EXPECT_EQ(read_bytes(board.path() / "cmos.bin").size(), 128u);
    EXPECT_TRUE(fs::is_directory(board.path() / "drive"));

    // A board someone changed is loaded, not made again.
    auto changed = flash;
    // Flipping the bits of one byte is enough to tell the changed image from a newly made one.
    changed[0x1234] ^= 0xFF;
    write_bytes(board.path() / "flash.bin", changed);
    // All 128 bytes get the same value, the clock's own among them. The later comparison therefore
    // also demands that an ordinary run does not write a new time into the file.
    std::vector<uint8_t> cmos(128, 0x42);
    write_bytes(board.path() / "cmos.bin", cmos);
    ASSERT_EQ(e2e::run_script(board.path(), "4 Enter").status, 0);
    EXPECT_EQ(read_bytes(board.path() / "flash.bin"), changed);
    EXPECT_EQ(read_bytes(board.path() / "cmos.bin"), cmos);
}

TEST(BoardFolder, a_flash_image_replaces_the_boards_flash) {
    e2e::TempDir board;
    std::vector<uint8_t> image(131072);
    // 13 is odd, so any 256 bytes in a row hold each value once (7, 20, 33 and so on).
    // Neighbouring bytes differ, and a copy that is displaced by a few bytes shows up.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + 7);
    const fs::path file = board.path() / "backup.bin";
    write_bytes(file, image);
    // The folder "home" does not exist yet while its parent does, so the runner makes it. The
    // image lies outside it and is handed over by the option alone.
    const BoardRun r = e2e::run_script(board.path() / "home", "4 Enter", {"--flash-image", file.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_bytes(board.path() / "home" / "flash.bin"), image);
}

// What the flash holds, page by page, as the test knows the two images
// and how far the new image's pass got: a page both images share counts
// apart where that pass wrote it.
struct Pages {
    // pages_of puts each page into exactly one of these groups, so for a flash of 131072 bytes the
    // five counts add up to 1024.
    int new_image = 0, shared = 0, old_image = 0, erased = 0, neither = 0;
    // The defaulted comparison covers all five counts, so a new group is compared as soon as it is
    // declared. pages_of, PrintTo and parse_content_line need to learn about it by hand.
    bool operator==(const Pages&) const = default;
};
void PrintTo(const Pages& p, std::ostream* os) {
    *os << p.new_image << " new, " << p.shared << " shared, " << p.old_image << " old, " << p.erased << " erased, "
        << p.neither << " neither";
}

// `written_through` is the number of the last page that the new image's pass wrote, counted from
// 0. Both images must be at least as long as the flash, since only the flash's length bounds the
// loop.
Pages pages_of(const std::vector<uint8_t>& flash, const std::vector<uint8_t>& old_image,
               const std::vector<uint8_t>& new_image, int written_through) {
    Pages p;
    for (size_t at = 0; at + 128 <= flash.size(); at += 128) {
        const auto page = flash.begin() + static_cast<std::ptrdiff_t>(at);
        const bool as_new = std::equal(page, page + 128, new_image.begin() + static_cast<std::ptrdiff_t>(at));
        const bool as_old = std::equal(page, page + 128, old_image.begin() + static_cast<std::ptrdiff_t>(at));
        if (as_new && as_old) {
            // The bytes cannot tell whose page this is, so its place decides. With pages 100 to
            // 163 alike in both images and a pass that got to page 298, all 64 count as shared;
            // after a pass that stopped at page 0, all 64 count as old.
            ++(static_cast<int>(at / 128) <= written_through ? p.shared : p.old_image);
        } else if (as_new) {
            ++p.new_image;
        } else if (as_old) {
            ++p.old_image;
        } else if (std::all_of(page, page + 128, [](uint8_t b) { return b == 0xFF; })) {
            // Tested only after both images, so a page that is all 0xFF in one of them counts as
            // that image's page and not as erased.
            ++p.erased;
        } else {
            ++p.neither;
        }
    }
    return p;
}

// "flash: neither image; pages: 235 new, 64 shared, 725 old" back into
// counts, and whether it says a whole image.
Pages parse_content_line(const std::string& line, std::string& whole) {
    // A kind that the line does not mention keeps its count of 0, so the result can be compared
    // directly with what pages_of counted.
    Pages p;
    const std::string head = "flash: ", list = "; pages: ";
    // EXPECT is used here because GoogleTest's ASSERT macros return without a value and so do not
    // compile in a function that returns one.
    EXPECT_EQ(line.rfind(head, 0), 0u) << line;
    const size_t at = line.find(list);
    EXPECT_NE(at, std::string::npos) << line;
    // In the example above the list begins at position 20. The text between the 7 characters of
    // "flash: " and that position is "neither image".
    whole = line.substr(head.size(), at - head.size());
    std::istringstream in(line.substr(at + list.size()));
    std::string group;
    while (std::getline(in, group, ',')) {
        // Each piece between commas, such as " 64 shared", is read as a number and a word; reading
        // with >> skips the blank in front.
        std::istringstream words(group);
        int count = 0;
        std::string kind;
        words >> count >> kind;
        int* into = kind == "new"       ? &p.new_image
                    : kind == "shared"  ? &p.shared
                    : kind == "old"     ? &p.old_image
                    : kind == "erased"  ? &p.erased
                    : kind == "neither" ? &p.neither
                                        : nullptr;
        if (into == nullptr) {
            // An unknown word is reported as a failure and passed over, so that a renamed group is
            // not silently lost from the sum.
            ADD_FAILURE() << "a group of no kind: '" << group << "'";
            continue;
        }
        *into = count;
    }
    return p;
}

// One way for an Upload to end: the runner options that cause it, the status of that run, what the
// following start should print and what the flash should hold by then.
struct RunEnd {
    const char* name;
    std::vector<std::string> options;
    int status;            // of the Upload's run; -1: killed
    std::string told;      // the next start's first line; empty: nothing told
    std::string progress;  // its second
    int written_through;   // the last page the new image's pass wrote
    Pages expected;        // what the flash then holds
    std::string whole;     // "the new image, whole", "neither image"...
};
void PrintTo(const RunEnd& e, std::ostream* os) { *os << e.name; }

class NextStart : public ::testing::TestWithParam<RunEnd> {};

// However an Upload ends, the next start tells what the board holds unless
// it is a whole image at rest: how far the last pass got, and what the
// pages hold, true page by page, in lines that fit the terminal. The part
// commits page 0 erased, then pages 0 to 1023, then the restores do the
// same: commit 300 of the run is page 298, commit 1200 is page 173 of the
// first restore. Pages 100 to 163 are the same in both images.
TEST_P(NextStart, tells_how_far_the_pass_got_and_what_the_pages_hold_in_80_columns) {
    const RunEnd& e = GetParam();
    e2e::TempDir board;
    // This run only makes the board, so that there is an old image to read and to derive the new
    // one from.
    ASSERT_EQ(e2e::run_script(board.path(), "4 Enter").status, 0);
    const auto old_image = read_bytes(board.path() / "flash.bin");
    auto new_image = old_image;
    for (size_t i = 0; i < new_image.size(); ++i) {
        // Pages 0 to 99 and 164 to 1023 change in every byte, which makes 100 + 860 = 960 pages
        // that differ and 64 that do not.
        if (i / 128 < 100 || i / 128 > 163) new_image[i] ^= 0xA5;
    }
    write_bytes(board.path() / "drive" / "NEW.BIN", new_image);
    std::vector<std::string> options = {"--fast-write"};
    options.insert(options.end(), e.options.begin(), e.options.end());

    // The keys after the y serve whichever end comes. The Enter answers the result, and 4 and
    // Enter leave the menu if the program gets back there, as it does after a completed restore.
    // Runs that are killed, stopped, halted or reset do not use up the script.
    const BoardRun upload = e2e::run_script(board.path(), "3 Enter 'NEW.BIN' Enter y Enter 4 Enter", options);
    if (e.status == -1) {
        // A process killed by a signal has no exit status of its own. It is seen either as -1 or,
        // as shells report it, as 128 + 9 = 137.
        EXPECT_TRUE(upload.status == -1 || upload.status == 128 + SIGKILL) << upload.status;
    } else {
        EXPECT_EQ(upload.status, e.status) << upload.err;
    }
    const auto flash = read_bytes(board.path() / "flash.bin");
    // The count is made from the flash file itself, independently of the runner's message. It is
    // checked against the table first and then serves as the measure for the printed line.
    const Pages held = pages_of(flash, old_image, new_image, e.written_through);
    EXPECT_EQ(held, e.expected);

    // Started without the fault options, so what it tells can only come from what the first run
    // left in the folder.
    const BoardRun next = e2e::run_script(board.path(), "4 Enter");
    ASSERT_EQ(next.status, 0) << next.err;
    // Whatever the runner prints ahead of the first key wait is its account of the last run.
    const std::string told = next.out.substr(0, next.out.find("--- key wait 1"));
    std::vector<std::string> lines;
    std::istringstream in(told);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    for (const auto& l : lines) EXPECT_LE(l.size(), 80u) << l;
    // Nothing may be told when the flash holds one whole image at rest, be it the new one or the
    // restored old one.
    if (e.told.empty()) {
        EXPECT_EQ(told, "");
        return;
    }
    ASSERT_EQ(lines.size(), 3u) << told;
    EXPECT_EQ(lines[0], e.told);
    EXPECT_EQ(lines[1], e.progress);
    std::string whole;
    EXPECT_EQ(parse_content_line(lines[2], whole), held) << lines[2];
    EXPECT_EQ(whole, e.whole);
    // And the part is as the run left it.
    const bool unprotected = e.told.find("protection off") != std::string::npos;
    EXPECT_NE(next.out.find(unprotected ? "board: flash: read, protection off" : "board: flash: read, protection on"),
              std::string::npos);
    // Starting and leaving must not write to the flash, even when it holds a mixture of two
    // images.
    EXPECT_EQ(read_bytes(board.path() / "flash.bin"), flash);
}

const std::string killed_writing = "the last run was killed while writing the flash, protection off";
// Begins with a blank because it is appended to texts such as "page 0" or "pages 0 to 298".
const std::string first_pass = " of 1024 written in the new image's pass";

// The counts follow from the last page written. Up to page 298 there are 299 pages, 64 of them
// shared, so 235 are new and 1024 - 299 = 725 old. A first pass takes 1 + 1024 = 1025 commits, so
// commit 1200 is number 175 of the restore and writes page 173. That puts back 174 pages, 64
// shared and 110 old, and leaves 850 new.
INSTANTIATE_TEST_SUITE_P(
    Ends, NextStart,
    ::testing::Values(RunEnd{"killed_in_the_new_image",
                             {"--end-at-page", "300:kill"},
                             -1,
                             killed_writing,
                             "pages 0 to 298" + first_pass,
                             298,
                             {235, 64, 725, 0, 0},
                             "neither image"},
                      RunEnd{"killed_right_after_page_0_was_erased",
                             {"--end-at-page", "1:kill"},
                             -1,
                             killed_writing,
                             "page 0" + first_pass,
                             0,
                             {0, 0, 1023, 1, 0},
                             "neither image"},
                      // The first pass's page 0 came out wrong; the restore had put back
                      // pages 0-173.
                      RunEnd{"killed_in_a_restore",
                             {"--flash-failing-passes", "1", "--end-at-page", "1200:kill"},
                             -1,
                             killed_writing,
                             "pages 0 to 173 of 1024 written in restore 1, after the new image's pass",
                             1023,
                             {850, 64, 110, 0, 0},
                             "neither image"},
                      // Page 0 comes out wrong in every pass: the last restore leaves it
                      // neither image's.
                      RunEnd{"halted_after_the_restores",
                             {"--flash-failing-passes", "6"},
                             4,
                             "the last run ended (halt) after writing the flash, protection on",
                             "pages 0 to 1023 of 1024 written in restore 5, after the new image's pass",
                             1023,
                             {0, 64, 959, 0, 1},
                             "neither image"},
                      // Page 300 of the new image never ends its cycle: no restore
                      // finds the part idle, so none writes a page.
                      RunEnd{"halted_with_a_page_that_never_ends",
                             {"--flash-hang-page", "1:300"},
                             4,
                             "the last run ended (halt) while writing the flash, protection off",
                             "pages 0 to 299" + first_pass,
                             299,
                             {236, 64, 724, 0, 0},
                             "neither image"},
                      RunEnd{"stopped_by_f10",
                             {"--end-at-page", "300:f10"},
                             7,
                             "the last run was stopped with F10 while writing the flash, protection off",
                             "pages 0 to 298" + first_pass,
                             298,
                             {235, 64, 725, 0, 0},
                             "neither image"},
                      RunEnd{"finished", {}, 3, "", "", 1023, {960, 64, 0, 0, 0}, ""},
                      // "Not installed": the restore has put the old image back whole.
                      RunEnd{"restored", {"--flash-failing-passes", "1"}, 0, "", "", 1023, {0, 64, 960, 0, 0}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BoardFolder, one_that_cannot_be_written_is_refused_before_the_program_starts) {
    e2e::TempDir dir;
    // Others need read and search permission on the way to the board, because the run below may
    // belong to a different user.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const fs::path board = dir.path() / "board";
    // The board is made while its folder can still be written. What is tested is a good board that
    // has become read-only, not one that could not be made.
    ASSERT_EQ(e2e::run_script(board, "4 Enter").status, 0);
    const auto flash = read_bytes(board / "flash.bin");
    const std::string state = read_text(board / "state");
    // Takes the write permission from the folder only; the files in it keep theirs.
    fs::permissions(board, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // Permissions do not stop root: the run is someone else's then, from
    // copies in the folder it can read, as the build may lie in a private one.
    std::vector<std::string> as_nobody;
    fs::path program = T29BOARD, com = T29FLASH_COM;
    if (::geteuid() == 0) {
        // Drops the user, the group and the supplementary groups alike, since a group left over
        // from root could still give access.
        as_nobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        // Goes through pointers so that the two paths are replaced by their copies. copy_file
        // carries the permission bits along, so the copied program can still be executed.
        for (fs::path* p : {&program, &com}) {
            const fs::path copy = dir.path() / p->filename();
            fs::copy_file(*p, copy);
            *p = copy;
        }
    }
    // `as_nobody` is put in front of the command. It is empty for an ordinary user, whose own
    // permissions already keep the folder from being written.
    const BoardRun r = e2e::run_program(
        program.string(), {"--strict", "--com", com.string(), "--board", board.string(), "--keys", "4 Enter"},
        as_nobody);
    EXPECT_EQ(r.status, 2);
    // No output at all means that the refusal came before the first screen.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("t29board: cannot write", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(board.string()), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // Being refused must leave the board as it was, including the record of how the last run
    // ended.
    EXPECT_EQ(read_bytes(board / "flash.bin"), flash);
    EXPECT_EQ(read_text(board / "state"), state);
}

// A folder named with a parent that is not there is a slip: nothing is made.
TEST(BoardFolder, one_whose_parent_folder_is_missing_is_refused_and_not_made) {
    e2e::TempDir dir;
    const fs::path board = dir.path() / "missing" / "board";
    const BoardRun r = e2e::run_board({"--com", T29FLASH_COM, "--board", board.string(), "--keys", "4 Enter"});
    EXPECT_EQ(r.status, 2);
    // The whole message is compared, so it has to name both the board folder and the parent that
    // is missing.
    EXPECT_EQ(r.err, "t29board: cannot make the board folder " + board.string() + ": its parent folder " +
                         (dir.path() / "missing").string() + " does not exist\n");
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST(Operations, backup_writes_the_flash_to_the_drive_and_upload_installs_a_file_and_resets) {
    e2e::TempDir board;
    BoardRun r = e2e::run_script(board.path(), "Enter 'BACK.BIN' Enter y @result Enter 4 Enter");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto flash = read_bytes(board.path() / "flash.bin");
    EXPECT_EQ(read_bytes(board.path() / "drive" / "BACK.BIN"), flash);
    EXPECT_EQ(r.at("result").text(19, 22, 30), "Backup completed successfully.");

    auto image = flash;
    // Changes 131072 / 4096 = 32 bytes, one at the start of every 32nd page, so that the file
    // differs from the flash from end to end while most pages stay the same.
    for (size_t i = 0; i < image.size(); i += 4096) image[i] ^= 0xA5;
    write_bytes(board.path() / "drive" / "NEW.BIN", image);
    const auto cmos_before = read_bytes(board.path() / "cmos.bin");
    // The script stops with the Enter that answers the result. The program resets the board on
    // that key, so no further key is needed and the status is 3, not 5.
    r = e2e::run_script(board.path(), "3 Enter 'NEW.BIN' Enter y Enter", {"--fast-write"});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_EQ(r.outcome, "reset; CMOS settings cleared");
    ASSERT_FALSE(r.screens.empty());
    EXPECT_EQ(r.screens.back().text(19, 22, 45), "Success.  The new BIOS is installed in Flash.");
    EXPECT_EQ(read_bytes(board.path() / "flash.bin"), image);
    const auto cmos = read_bytes(board.path() / "cmos.bin");
    ASSERT_EQ(cmos.size(), 128u);
    // The first 14 bytes are the registers of the real-time clock and must survive the clearing of
    // the settings.
    EXPECT_TRUE(std::equal(cmos.begin(), cmos.begin() + 0x0E, cmos_before.begin()));
    EXPECT_EQ(cmos[0x32], cmos_before[0x32]);
    // Of the 114 bytes from 0x0E to 0x7F, 113 must be 0. The one left over is 0x32, checked above;
    // since it must not be among the zeros, it has to hold a value other than 0.
    EXPECT_EQ(std::count(cmos.begin() + 0x0E, cmos.end(), 0), 0x80 - 0x0E - 1);
}

TEST(Operations, a_failed_install_leaves_the_boards_flash_as_it_was) {
    e2e::TempDir board;
    ASSERT_EQ(e2e::run_script(board.path(), "4 Enter").status, 0);
    const auto flash = read_bytes(board.path() / "flash.bin");
    const auto cmos = read_bytes(board.path() / "cmos.bin");
    auto image = flash;
    // The changed byte lies in page 2 (0x100 / 128), at the very offset that the run below is told
    // to corrupt in its first pass.
    image[0x100] ^= 0xFF;
    write_bytes(board.path() / "drive" / "NEW.BIN", image);
    const BoardRun r =
        e2e::run_script(board.path(), "3 Enter 'NEW.BIN' Enter y @result Enter 4 Enter",
                        {"--fast-write", "--flash-failing-passes", "1", "--flash-corrupt-offset", "0x100"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.at("result").text(19, 22, 46), "Not installed.  Original bios image unchanged.");
    // The flash is compared whole: after the failed pass the restore must have brought back all
    // 131072 bytes, not just the one that came out wrong.
    EXPECT_EQ(read_bytes(board.path() / "flash.bin"), flash);
    // The settings may be cleared only after a successful install, so a failed one has to leave
    // the CMOS file untouched.
    EXPECT_EQ(read_bytes(board.path() / "cmos.bin"), cmos);
}

// A part that stays in its write cycle gets no command more, whether it
// would end the cycle at the next write (a hang) or never: each restore
// waits for it and gives up, and the machine halts with nothing dropped.
// What the part dropped while busy is printed at the end of every run.
TEST(Operations, a_part_that_stays_busy_halts_the_machine_and_drops_nothing) {
    e2e::TempDir board;
    // Checks first that the line is printed at the end of a run without faults, and makes the
    // board whose flash is read next.
    EXPECT_NE(e2e::run_script(board.path(), "4 Enter").out.find("dropped while busy: none\n"), std::string::npos);
    const auto flash = read_bytes(board.path() / "flash.bin");
    auto image = flash;
    // Every byte changes, so there is no page that both images share.
    for (auto& b : image) b ^= 0x5A;
    write_bytes(board.path() / "drive" / "NEW.BIN", image);
    const std::string keys = "3 Enter 'NEW.BIN' Enter y Enter 4 Enter";
    for (const std::vector<std::string>& fault :
         {std::vector<std::string>{"--flash-hang-page", "1:300"}, std::vector<std::string>{"--flash-endless-write"}}) {
        SCOPED_TRACE(fault[0]);
        std::vector<std::string> options = {"--fast-write"};
        options.insert(options.end(), fault.begin(), fault.end());
        int disables = 0;
        runner::RunPlace place;
        place.watch.bus = [&](const board::TraceEvent& e) {
            // A pass begins by switching the part's protection off, and the write of 0x20 to
            // 0xFFFE5555 is the mark of that. Counting it gives the number of passes that began.
            // The counter is declared inside the loop and starts at 0 for each fault.
            if (e.address == 0xFFFE5555 && e.value == 0x20) ++disables;
        };
        place.watch.bus_kinds = 1u << static_cast<int>(board::TraceEvent::Kind::flash_write);
        BoardRun r = e2e::run_script_here(board.path(), keys, options, place);
        EXPECT_EQ(r.status, 4) << r.out << r.err;
        EXPECT_NE(r.out.find("dropped while busy: none\n"), std::string::npos) << r.out;
        // Only the new image's pass began: no restore found the part idle.
        EXPECT_EQ(disables, 1);
        // Both faults use one board folder. The old image is put back so that the second run does
        // not start from what the first one left half written.
        write_bytes(board.path() / "flash.bin", flash);
    }
}

// --- command lines the runner cannot use ----------------------------------

TEST(CommandLine, anything_unusable_gives_one_line_and_status_2) {
    e2e::TempDir dir;
    // Three bytes that are wrong in several ways: as a folder, as a flash image and as a key
    // script.
    const fs::path plain_file = dir.path() / "plain";
    write_bytes(plain_file, {1, 2, 3});
    const std::string board = (dir.path() / "board").string();
    // Most cases carry an empty --keys so that a script is present and the option after it is the
    // one refused. Several stand just outside a range: pages end at 1023, so 1:1024 is refused,
    // and counts begin at 1, so 0:5, state:0 and Down*0 are. A mark in front of an Ahead+ key is
    // refused because such a key has no wait to name.
    const std::vector<std::vector<std::string>> cases = {
        {"--no-such-option"},
        {"--keys", "", "--memory-end", "zz"},
        {"--keys", "", "--memory-end", "0x10000"},
        {"--keys", "Down Bogus"},
        {"--keys", "'never closed"},
        {"--keys", "Down*0"},
        {"--keys", "@here Enter 'A.BIN' @here Enter"},
        {"--keys", "Down @here Ahead+Down"},
        {"--keys", "", "--dos-critical-error", "3D"},
        {"--keys", "", "--chip", "29C010"},
        {"--keys", "", "--bridge", "via"},
        {"--keys", "", "--flash-stuck", "0x100:0x80"},
        {"--keys", "", "--flash-hang-page", "0:5"},
        {"--keys", "", "--flash-hang-page", "each:5"},
        {"--keys", "", "--flash-endless-write", "--flash-failing-passes", "1", "--flash-failing-passes", "2"},
        {"--keys", "", "--flash-hang-page", "1:1024"},
        {"--keys", "", "--flash-slow-page", "1:5"},
        {"--keys", "", "--flash-slow-page", "always:5:100"},
        {"--keys", "", "--flash-stuck-pass", "1:0x100:0x80"},
        {"--keys", "", "--board-write-fails", "disk.bin:1"},
        {"--keys", "", "--start-mode", "99"},
        {"--keys", "", "--start-mode", "3", "--monochrome"},
        {"--keys", "", "--board-write-fails", "state:0"},
        {"--keys", "", "--board-write-fails", "state:1:full"},
        {"--keys", "", "--com", (dir.path() / "missing.com").string()},
        {"--keys", "", "--com", dir.path().string()},
        {"--keys", "", "--com", plain_file.string() + "/T29FLASH.COM"},
        {"--keys", "", "--board", plain_file.string()},
        {"--keys", "", "--flash-image", plain_file.string()},
        {"--script", (dir.path() / "missing.keys").string()},
        {"--keys", "", "--script", plain_file.string()},
        {"--keys", "", "--trace", (dir.path() / "missing" / "trace").string()},
        {"--keys", "", "--trace", dir.path().string()},
        {"--keys", "", "--png", (plain_file / "pictures").string()},
        {},  // no script and no terminal
    };
    // The file to run and the board folder are given in front of each case, so a case lists only
    // what makes it unusable.
    for (const auto& args : cases) {
        std::vector<std::string> full = {"--com", T29FLASH_COM, "--board", board};
        full.insert(full.end(), args.begin(), args.end());
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        SCOPED_TRACE(shown);
        const BoardRun r = e2e::run_board(full);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("t29board: ", 0), 0u) << r.err;
        // Exactly one line break means one complete line, with no usage text behind it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// None of them may be waited on: a FIFO has no writer, a device no end.
TEST(CommandLine, a_folder_fifo_or_device_in_place_of_a_file_gets_one_line_and_status_2) {
    e2e::TempDir dir;
    const fs::path fifo = dir.path() / "fifo";
    // Opening a FIFO for reading blocks until a writer turns up, and none ever does here. A runner
    // that simply opened its files would never come back.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const fs::path board = dir.path() / "board";
    const fs::path small = dir.path() / "small.bin";
    // Half the size of the flash: a regular, readable file that is still no image.
    e2e::write_bytes(small, std::vector<uint8_t>(0x10000, 0xFF));
    // Makes a board folder of the given name and lets `make` put one unsuitable entry into it
    // before the runner sees it.
    auto board_with = [&](const char* name, const std::function<void(const fs::path&)>& make) {
        const fs::path b = dir.path() / name;
        fs::create_directories(b);
        make(b);
        return b.string();
    };
    const std::string fifo_flash = board_with("fifo_flash", [](auto& b) { ::mkfifo((b / "flash.bin").c_str(), 0644); });
    const std::string folder_cmos = board_with("folder_cmos", [](auto& b) { fs::create_directory(b / "cmos.bin"); });
    // A symbolic link can be made without special rights, unlike a device node. Reading through it
    // yields zeros without end, so the file's kind or length has to be settled before it is read
    // to its end.
    const std::string device_flash =
        board_with("device_flash", [](auto& b) { fs::create_symlink("/dev/zero", b / "flash.bin"); });
    const std::vector<std::vector<std::string>> cases = {
        {"--board", board.string(), "--keys", "", "--flash-image", fifo.string()},
        {"--board", board.string(), "--keys", "", "--flash-image", dir.path().string()},
        {"--board", board.string(), "--keys", "", "--flash-image", "/dev/zero"},
        {"--board", board.string(), "--keys", "", "--flash-image", small.string()},
        {"--board", board.string(), "--script", fifo.string()},
        {"--board", board.string(), "--script", "/dev/zero"},
        {"--board", board.string(), "--keys", "", "--com", fifo.string()},
        {"--board", fifo_flash, "--keys", ""},
        {"--board", folder_cmos, "--keys", ""},
        {"--board", device_flash, "--keys", ""},
    };
    for (const auto& args : cases) {
        std::vector<std::string> full = {"--com", T29FLASH_COM};
        full.insert(full.end(), args.begin(), args.end());
        // The board is always the second word of a case, and the last word is the file at fault or
        // an empty key script.
        SCOPED_TRACE(args.back() + " " + args[1]);
        const BoardRun r = e2e::run_board(full);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("t29board: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // Refused before the board folder was made.
    EXPECT_FALSE(fs::exists(board));
}

TEST(CommandLine, help_names_the_exit_statuses) {
    const BoardRun r = e2e::run_board({"--help"});
    EXPECT_EQ(r.status, 0);
    // The numbers are searched together with their texts, so a status that gets a new number or
    // meaning has to be changed here too. The signal statuses are 128 plus the signal: 2 gives
    // 130, 15 gives 143 and 1 gives 129.
    for (const char* s :
         {"--keys", "--script", "--board", "--attributes", "F10", "  3  the board was reset",
          "  5  the program waited for a key", "  6  fault", "  9  a write into the board folder failed",
          "After SIGINT, SIGTERM or SIGHUP", "130, 143 or 129", "--end-at-page", "--redraw-ms"}) {
        EXPECT_NE(r.out.find(s), std::string::npos) << s;
    }
}

// --- small programs of our own ---------------------------------------------

// `program` is one of programs/*.S, as the build assembles it.
struct Program {
    // The name of the case, which is not always that of the program: opener_takes_over serves two
    // cases that differ in their options.
    const char* name;
    const char* program;
    std::vector<std::string> options;
    int status;
    std::string outcome;
};
void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

class Programs : public ::testing::TestWithParam<Program> {};

TEST_P(Programs, end_the_run_as_the_board_sees_it) {
    const Program& p = GetParam();
    e2e::TempDir dir;
    // The key script is empty, so a program that asked for a key would end with status 5, which
    // none of the cases expects.
    std::vector<std::string> args = {
        "--com", e2e::test_program(p.program), "--board", (dir.path() / "board").string(), "--keys", ""};
    args.insert(args.end(), p.options.begin(), p.options.end());
    const BoardRun r = e2e::run_board(args);
    EXPECT_EQ(r.status, p.status) << r.out << r.err;
    // Only as much of the line is compared as the table gives. An entry can therefore stop before
    // a part that depends on how the program was assembled, such as the address after "at ".
    EXPECT_EQ(r.outcome.substr(0, p.outcome.size()), p.outcome);
}

// The status tells the kind of end and the outcome line the details: 1 for a program that exits
// with a code other than 0, 3 for a reset, 4 for a halt with interrupts off and 6 for a fault. DOS
// function 3D opens a file, and 83 is the DOS error code for a call failed by the critical-error
// handler.
INSTANTIATE_TEST_SUITE_P(
    Runner, Programs,
    ::testing::Values(
        Program{"exit_code", "exit_code", {}, 1, "exit code 3"}, Program{"halt", "halt_masked", {}, 4, "halt"},
        Program{"halt_with_interrupts_on", "halt_unmasked", {}, 6, "fault: HLT with interrupts enabled"},
        Program{"reset", "reset", {}, 3, "reset; CMOS unchanged"},
        Program{"reset_after_cmos_clear", "clear_cmos_and_reset", {}, 3, "reset; CMOS settings cleared"},
        Program{"processor_exception", "breakpoint", {}, 6, "fault: processor exception 3"},
        Program{"critical_error_failed", "opener_takes_over", {"--dos-critical-error", "3D:1"}, 1, "exit code 83"},
        Program{"critical_error_retried",
                "opener_retries",
                {"--dos-critical-error", "3D:1"},
                6,
                "fault: the critical-error handler answered 1"},
        Program{"critical_error_with_dos_handler",
                "opener_leaves_dos",
                {"--dos-critical-error", "3D:1"},
                6,
                "fault: DOS called INT 24h, which the program did not take over"},
        Program{"ctrl_c_carried_on", "opener_takes_over", {"--dos-ctrl-c", "3D:1"}, 1, "exit code 2"},
        Program{"ctrl_c_ending_the_program",
                "opener_ends_on_ctrl_c",
                {"--dos-ctrl-c", "3D:1"},
                6,
                "fault: Ctrl-C ended the program"},
        // ES has its 64 KB limit from reset: the processor refuses before the
        // board sees the access.
        Program{"flash_read_without_flat_mode",
                "flash_reader_in_real_mode",
                {},
                6,
                "fault: #GP: 1-byte read at ES:FFFF0000 passes the segment limit 0000FFFF, at "},
        Program{"flash_read_after_flat_mode",
                "flash_reader_flat",
                {},
                6,
                "fault: flash access at 0xFFFF0000 with the A20 gate closed"},
        Program{"flat_mode_with_a_64k_descriptor",
                "flash_reader_64k",
                {},
                6,
                "fault: flat-mode switch with a descriptor that is not a 4 GB data segment"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Programs, the_cmos_a_run_cleared_stays_cleared) {
    e2e::TempDir dir;
    const fs::path board = dir.path() / "board";
    ASSERT_EQ(
        e2e::run_board({"--com", e2e::test_program("clear_cmos_and_reset"), "--board", board.string(), "--keys", ""})
            .status,
        3);
    // Read back from the folder and not from the run, so the clearing must have reached the file
    // before the reset ended the run.
    const auto cmos = read_bytes(board / "cmos.bin");
    ASSERT_EQ(cmos.size(), 128u);
    for (size_t i = 0x0E; i < 0x80; ++i) {
        // 0x32 is the one byte outside the clock's registers that the clearing leaves alone. It is
        // not 0 on a newly made board, which lets the last check tell kept from cleared.
        if (i != 0x32) {
            EXPECT_EQ(cmos[i], 0) << i;
        }
    }
    EXPECT_NE(cmos[0x32], 0);
}

}  // namespace
