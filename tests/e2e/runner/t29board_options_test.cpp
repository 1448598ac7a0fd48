// t29board's own options, read from their table: each one reaches what it
// names in the run's options or the board's, and --version is answered
// before any value is judged.
#include "host/runner/t29board_options.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "host/runner/folder/board_folder.h"
#include "host/runner/terminal/screen_png.h"

namespace {

// Builds the argument list parse_options expects from main, with the program name in front, so a
// case lists just the options. The strings are taken by value because argv points into them: they
// have to stay alive and writable until the call returns.
std::optional<runner::Options> parse_line(std::vector<std::string> args) {
    // Must come before the pointers are taken, since inserting can move the strings and leave
    // earlier pointers dangling.
    args.insert(args.begin(), "t29board");
    std::vector<char*> argv;
    // By reference: a copy would die at the end of each turn, and its pointer with it.
    for (auto& a : args) argv.push_back(a.data());
    return runner::parse_options(static_cast<int>(argv.size()), argv.data(), "/the/default.COM");
}

// One command line and the checks on what it parses to. An ASSERT that fails inside `check` leaves
// that lambda alone, and the loop goes on to the next case.
struct OptionsCase {
    std::vector<std::string> args;
    std::function<void(const runner::Options&)> check;
};

TEST(T29boardOptions, each_option_sets_what_it_names) {
    using runner::Options;
    const std::vector<OptionsCase> cases = {
        {{},
         [](const Options& o) {
             // With no options at all, these are the defaults that the later cases move away from.
             EXPECT_EQ(o.com, "/the/default.COM");
             EXPECT_EQ(o.board_dir, runner::BoardFolder::default_path());
             EXPECT_EQ(o.png_font, runner::default_console_font);
             EXPECT_EQ(o.redraw_ms, 30);
             EXPECT_FALSE(o.scripted());
             EXPECT_FALSE(o.processor.strict);
             EXPECT_EQ(o.trace_kinds, board::every_trace_kind);
             EXPECT_EQ(o.config.start_mode, 3);
             EXPECT_EQ(o.config.layout.memory_end, 0xA000);
             EXPECT_EQ(o.config.flash.kind, board::ChipKind::atmel_d5);
         }},
        {{"--com", "A.COM", "--board", "B", "--flash-image", "C.BIN", "--png", "D", "--png-font", "E.psf"},
         [](const Options& o) {
             EXPECT_EQ(o.com, "A.COM");
             EXPECT_EQ(o.board_dir, "B");
             EXPECT_EQ(o.flash_image, "C.BIN");
             EXPECT_EQ(o.png_dir, "D");
             EXPECT_EQ(o.png_font, "E.psf");
         }},
        // An empty file name is no file; an empty key script is a run
        // without keys.
        {{"--keys", "", "--trace", "", "--flash-image", "", "--trace-kinds", ""},
         [](const Options& o) {
             EXPECT_EQ(o.keys, "");
             EXPECT_FALSE(o.trace_file);
             EXPECT_FALSE(o.flash_image);
             EXPECT_EQ(o.trace_kinds, board::every_trace_kind);
         }},
        {{"--script", "S.KEYS", "--attributes", "--trace", "T", "--trace-kinds", "flash-write,int"},
         [](const Options& o) {
             EXPECT_EQ(o.script_file, "S.KEYS");
             // A script file leaves `keys` without a value, which is not the same as the empty key
             // script above.
             EXPECT_FALSE(o.keys);
             EXPECT_TRUE(o.attributes);
             EXPECT_EQ(o.trace_file, "T");
             // One bit for each kind, at the position of its enumerator. The whole mask is
             // compared, so a kind the list did not name would fail here too.
             EXPECT_EQ(o.trace_kinds, (1u << static_cast<int>(board::TraceEvent::Kind::flash_write)) |
                                          (1u << static_cast<int>(board::TraceEvent::Kind::interrupt_call)));
         }},
        {{"--monochrome"}, [](const Options& o) { EXPECT_TRUE(o.config.monochrome && o.config.start_mode == 7); }},
        {{"--start-mode", "7", "--monochrome"}, [](const Options& o) { EXPECT_EQ(o.config.start_mode, 7); }},
        {{"--start-mode", "1"}, [](const Options& o) { EXPECT_EQ(o.config.start_mode, 1); }},
        {{"--memory-end", "9000h", "--config-address-reserved", "0x3"},
         [](const Options& o) {
             // Hexadecimal is taken with a trailing h or a leading 0x: 9000h gives 0x9000, and 0x3
             // gives 3.
             EXPECT_EQ(o.config.layout.memory_end, 0x9000);
             EXPECT_EQ(o.config.config_address_reserved, 3u);
         }},
        {{"--strict", "--protected-mode", "--fast-write", "--chip", "w29ee011", "--bridge", "other"},
         [](const Options& o) {
             EXPECT_TRUE(o.processor.strict);
             EXPECT_TRUE(o.config.protected_mode);
             EXPECT_TRUE(o.config.flash.fast_write_cycle);
             EXPECT_EQ(o.config.flash.kind, board::ChipKind::winbond_c1);
             EXPECT_EQ(o.config.bridge, board::Bridge::other_device);
         }},
        // Both forms of more than one reading.
        {{"--flash-reading", "write-cycle=none", "unloaded=erased", "--flash-reading", "settle=none"},
         [](const Options& o) {
             // The first --flash-reading takes two values, and the second adds to them: all three
             // settings must hold at the end.
             EXPECT_EQ(o.config.flash.readings.cycle_status, board::CycleStatus::none);
             EXPECT_EQ(o.config.flash.readings.unloaded, board::Unloaded::erased);
             EXPECT_EQ(o.config.flash.readings.settle, board::Settle::none);
         }},
        {{"--redraw-ms", "0", "--end-at-page", "7:kill", "--board-write-fails", "state:3:quota"},
         [](const Options& o) {
             EXPECT_EQ(o.redraw_ms, 0);
             // Has to be an ASSERT, as the next lines dereference the optional. "7:kill" then
             // splits into 7 pages and a kill.
             ASSERT_TRUE(o.end_at_page);
             EXPECT_EQ(o.end_at_page->pages, 7);
             EXPECT_TRUE(o.end_at_page->kill);
             ASSERT_TRUE(o.folder_fault);
             // "state:3:quota" is the file, which write fails, and the error.
             EXPECT_EQ(o.folder_fault->file, "state");
             EXPECT_EQ(o.folder_fault->nth, 3);
             EXPECT_EQ(o.folder_fault->error, EDQUOT);
         }},
        {{"--end-at-page", "1:f10", "--board-write-fails", "flash.bin:1"},
         [](const Options& o) {
             EXPECT_FALSE(o.end_at_page->kill);
             // Without a third part the error is EIO.
             EXPECT_EQ(o.folder_fault->error, EIO);
         }},
    };
    for (const OptionsCase& c : cases) {
        std::string shown;
        // The quotes keep an empty argument visible: --keys with an empty script shows as '--keys'
        // ''.
        for (const auto& a : c.args) shown += "'" + a + "' ";
        SCOPED_TRACE(shown);
        const auto o = parse_line(c.args);
        // Ends the whole test, as there would be nothing to dereference below.
        ASSERT_TRUE(o);
        c.check(*o);
    }
}

// So that "t29board --version" says which engine runs whatever else the
// line asks for.
TEST(T29boardOptions, version_is_answered_before_any_value_is_judged) {
    testing::internal::CaptureStdout();
    // --version stands in the middle, with values to judge on both sides of it.
    const auto o = parse_line({"--chip", "29C010", "--strict", "--version", "--flash-stuck", "1"});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(o);
    // rfind from position 0 can match just at the start, so this tests the prefix and leaves the
    // rest of the line open.
    EXPECT_EQ(out.rfind("t29board on ", 0), 0u) << out;
    // With =false it is no request for the version, so the line is refused instead of answered.
    EXPECT_THROW(parse_line({"--chip", "29C010", "--version=false"}), runner::UsageError);
}

}  // namespace
