// t29board in a terminal (a pseudo-terminal here, its output drawn by
// libvterm, so that the tests judge the screen a person would see and not
// the bytes that drew it): keys reach the program, F10 and the signals that
// end a run say what the run leaves, the board folder holds what the board
// held when the run ended, and however the run ends the terminal is given
// back in its ordinary mode and on its ordinary screen. A terminal that
// cannot show the board gets one line.
#include "host/runner/terminal/terminal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/runner/terminal/cp437.h"
#include "tests/e2e/board_run.h"

namespace {

namespace fs = std::filesystem;
using e2e::read_bytes;
using e2e::read_text;
using e2e::write_bytes;

constexpr int wait_limit_ms = 20000;
constexpr int poll_ms = 5;

// xterm's keys in keypad-transmit mode, as ncurses puts the terminal.
const std::string left_key = "\x1bOD";
const std::string home_key = "\x1bOH";
const std::string end_key = "\x1bOF";
const std::string ctrl_home = "\x1b[1;5H";
const std::string ctrl_end = "\x1b[1;5F";
const std::string f10 = "\x1b[21~";

// The screen of a terminal that the runner's output is drawn on.
class VirtualTerminal {
public:
    VirtualTerminal(int rows, int columns) : vt_(vterm_new(rows, columns)), rows_(rows), columns_(columns) {
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        callbacks_.settermprop = [](VTermProp prop, VTermValue* value, void* self) {
            if (prop == VTERM_PROP_ALTSCREEN) static_cast<VirtualTerminal*>(self)->alternate_ = value->boolean != 0;
            return 1;
        };
        vterm_screen_set_callbacks(screen_, &callbacks_, this);
        vterm_screen_enable_altscreen(screen_, 1);
        vterm_screen_reset(screen_, 1);
    }
    ~VirtualTerminal() { vterm_free(vt_); }
    VirtualTerminal(const VirtualTerminal&) = delete;
    VirtualTerminal& operator=(const VirtualTerminal&) = delete;

    void feed(const char* bytes, size_t count) { vterm_input_write(vt_, bytes, count); }
    void resize(int rows, int columns) {
        rows_ = rows;
        columns_ = columns;
        vterm_set_size(vt_, rows, columns);
    }
    VTermScreenCell cell(int row, int column) const {
        VTermScreenCell c{};
        vterm_screen_get_cell(screen_, VTermPos{row, column}, &c);
        return c;
    }
    uint32_t glyph(int row, int column) const { return cell(row, column).chars[0]; }
    bool reverse(int row, int column) const { return cell(row, column).attrs.reverse != 0; }
    // The row in UTF-8, without its trailing blanks.
    std::string row(int r) const {
        std::string s;
        for (int c = 0; c < columns_; ++c)
            runner::cp437::append_utf8(s, glyph(r, c) == 0 ? U' ' : static_cast<char32_t>(glyph(r, c)));
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
    std::string text() const {
        std::string all;
        for (int r = 0; r < rows_; ++r) all += row(r) + "\n";
        return all;
    }
    bool shows(const std::string& text) const {
        for (int r = 0; r < rows_; ++r) {
            if (row(r).find(text) != std::string::npos) return true;
        }
        return false;
    }
    bool on_alternate_screen() const { return alternate_; }

private:
    VTerm* vt_;
    VTermScreen* screen_;
    VTermScreenCallbacks callbacks_{};
    int rows_, columns_;
    bool alternate_ = false;
};

struct TerminalRun {
    bool ended = false;
    int status = -1;         // exit status, or -signal
    bool line_mode = false;  // canonical input and echo again
    bool alternate_screen = true;
    std::string screen;  // the terminal's screen as the run left it
    std::string bytes;   // what the runner wrote
};

struct PtySetup {
    std::vector<std::pair<std::string, std::string>> environment = {{"TERM", "xterm-256color"}};
    unsigned short rows = 30, columns = 100;
    std::vector<std::string> options;
};

// A pseudo-terminal and the screen its output draws, which may outlive a run
// and see the next one.
struct Pty {
    int master = -1, slave = -1;
    VirtualTerminal screen;

    Pty(unsigned short rows, unsigned short columns) : screen(rows, columns) {
        winsize size{rows, columns, 0, 0};
        if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("no pseudo-terminal");
    }
    ~Pty() {
        ::close(master);
        ::close(slave);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
};

// t29board on a pseudo-terminal (its own, or one given), on the board folder
// given. It draws the board only when the program waits for a key, so what
// the screen shows follows the program, not the host's speed.
class PtyRun {
public:
    PtyRun(const fs::path& board, const PtySetup& setup = {}, std::shared_ptr<Pty> pty = nullptr)
        : pty_(pty ? std::move(pty) : std::make_shared<Pty>(setup.rows, setup.columns)) {
        std::vector<std::string> args = {T29BOARD,       "--com",       T29FLASH_COM, "--board",
                                         board.string(), "--redraw-ms", "0"};
        args.insert(args.end(), setup.options.begin(), setup.options.end());
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(pty_->master);
            if (::login_tty(::dup(pty_->slave)) != 0) ::_exit(126);
            for (const auto& [name, value] : setup.environment) ::setenv(name.c_str(), value.c_str(), 1);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(T29BOARD, argv.data());
            ::_exit(127);
        }
    }
    ~PtyRun() {
        if (!result_.ended && pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Draws what the runner writes until `done` holds or the time is up.
    bool wait_until(const std::function<bool()>& done, int limit_ms = wait_limit_ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            read_some(poll_ms);
        }
        return true;
    }
    bool wait_for(const std::string& text) {
        return wait_until([&] { return pty_->screen.shows(text); });
    }
    void type(const std::string& keys) { (void)!::write(pty_->master, keys.data(), keys.size()); }
    void signal(int signal_number) { ::kill(pid_, signal_number); }
    void resize(unsigned short rows, unsigned short columns) {
        winsize size{rows, columns, 0, 0};
        pty_->screen.resize(rows, columns);
        ::ioctl(pty_->master, TIOCSWINSZ, &size);
    }
    const VirtualTerminal& screen() const { return pty_->screen; }
    std::string shown() const { return pty_->screen.text(); }

    // All it draws, to the end, and how it ended.
    const TerminalRun& finish() {
        int raw = 0;
        wait_until([&] { return (result_.ended = ::waitpid(pid_, &raw, WNOHANG) == pid_); });
        while (read_some(poll_ms)) {
        }
        result_.screen = pty_->screen.text();
        result_.alternate_screen = pty_->screen.on_alternate_screen();
        if (!result_.ended) return result_;
        result_.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
        termios t{};
        ::tcgetattr(pty_->master, &t);
        result_.line_mode = (t.c_lflag & ICANON) != 0 && (t.c_lflag & ECHO) != 0;
        return result_;
    }

private:
    // False when nothing came within `timeout_ms`.
    bool read_some(int timeout_ms) {
        pollfd p{pty_->master, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::read(pty_->master, buffer, sizeof buffer);
        if (n <= 0) return false;
        result_.bytes.append(buffer, static_cast<size_t>(n));
        pty_->screen.feed(buffer, static_cast<size_t>(n));
        return true;
    }

    std::shared_ptr<Pty> pty_;
    pid_t pid_ = -1;
    TerminalRun result_;
};

// Starts the runner on a fresh board, waits for its first key wait, then
// types `keys` (or sends `signal_number`) and waits for it to end.
TerminalRun run_in_terminal(const std::string& keys, int signal_number = 0) {
    e2e::TempDir board;
    PtyRun run(board.path());
    if (run.wait_for("waits for a key")) {
        if (!keys.empty()) run.type(keys);
        if (signal_number != 0) run.signal(signal_number);
    }
    return run.finish();
}

bool shows(const TerminalRun& r, const std::string& text) { return r.screen.find(text) != std::string::npos; }

// Given back: line mode, the ordinary screen, and on it what the runner
// printed at the end.
void given_back(const TerminalRun& r) {
    ASSERT_TRUE(r.ended) << r.screen;
    EXPECT_TRUE(r.line_mode);
    EXPECT_FALSE(r.alternate_screen);
}

TEST(Terminal, arrow_and_enter_leave_through_exit_with_code_0) {
    e2e::TempDir board;
    PtyRun run(board.path());
    ASSERT_TRUE(run.wait_for("waits for a key")) << run.shown();
    EXPECT_EQ(run.screen().row(25), "F10 or Ctrl+] ends the run.  The program waits for a key.");
    EXPECT_TRUE(run.wait_until([&] { return run.screen().row(26).rfind("flash: read, protection on", 0) == 0; }))
        << run.shown();
    run.type("\x1bOA\r");  // Up in the terminal's keypad mode, Enter
    const TerminalRun& r = run.finish();
    given_back(r);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(shows(r, "outcome: exit code 0")) << r.screen;
}

TEST(Terminal, ctrl_c_is_a_key_of_the_program_and_f10_ends_the_run) {
    const TerminalRun r = run_in_terminal("\x03" + f10);
    given_back(r);
    EXPECT_EQ(r.status, 7);
    EXPECT_TRUE(shows(r, "outcome: stopped")) << r.screen;
    EXPECT_TRUE(shows(r, "the run was stopped with F10, protection on")) << r.screen;
}

// Ctrl+] is one byte whatever the terminal: the way out where F10 is not.
TEST(Terminal, ctrl_close_bracket_ends_the_run_too) {
    const TerminalRun r = run_in_terminal("\x1d");
    given_back(r);
    EXPECT_EQ(r.status, 7);
    EXPECT_TRUE(shows(r, "the run was stopped with Ctrl+], protection on")) << r.screen;
}

TEST(Terminal, a_signal_gives_the_terminal_back_and_ends_the_process_by_it) {
    const TerminalRun r = run_in_terminal("", SIGTERM);
    given_back(r);
    EXPECT_EQ(r.status, -SIGTERM);
    EXPECT_TRUE(shows(r, "the run was stopped by SIGTERM, protection on")) << r.screen;
}

// The program empties the keyboard before each question, so the Y goes in
// only once the question is on the screen.
void answer_yes(PtyRun& run) {
    ASSERT_TRUE(run.wait_for("to commence")) << run.shown();
    run.type("y");
}

void start_upload(PtyRun& run) {
    run.type("3\rNEW.BIN\r");
    answer_yes(run);
}

// Ctrl+End cuts at the cursor, Ctrl+Home deletes to the start, and Ctrl is
// up again for the plain Home and End after them: ABCDEF becomes ABCD,
// ZABCD, then CD, which the backup is named.
TEST(Terminal, ctrl_home_and_ctrl_end_reach_the_file_name_editor_and_ctrl_goes_up_after_them) {
    e2e::TempDir board;
    PtyRun run(board.path());
    ASSERT_TRUE(run.wait_for("waits for a key")) << run.shown();
    run.type("\rABCDEF" + left_key + left_key + ctrl_end + home_key + "Z" + end_key + left_key + left_key + ctrl_home +
             end_key + "\r");
    answer_yes(run);
    ASSERT_TRUE(run.wait_for("completed successfully")) << run.shown();
    run.type(f10);
    EXPECT_EQ(run.finish().status, 7);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(board.path() / "drive")) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"CD"});
    EXPECT_EQ(read_bytes(board.path() / "drive" / "CD"), read_bytes(board.path() / "flash.bin"));
}

TEST(Terminal, one_too_small_says_so_and_the_board_shows_once_it_is_resized) {
    e2e::TempDir board;
    PtyRun run(board.path(), PtySetup{{{"TERM", "xterm-256color"}}, 24, 80, {}});
    ASSERT_TRUE(run.wait_for("The terminal is 80x24: the board's screen and its status lines need 80x27."))
        << run.shown();
    EXPECT_FALSE(run.screen().shows("waits for a key"));
    run.type("\r");  // not the program's while it cannot be seen
    run.resize(27, 80);
    ASSERT_TRUE(run.wait_for("waits for a key")) << run.shown();
    EXPECT_EQ(run.screen().row(11), std::string(20, ' ') + "1. Backup    Copy Flash into backup file") << run.shown();
    run.type(f10);
    const TerminalRun& r = run.finish();
    EXPECT_EQ(r.status, 7);
    EXPECT_TRUE(shows(r, "outcome: stopped")) << r.screen;
}

// In one line: no blank screen, no library's own message, no sanitizer's.
// Plain text, nothing drawn: the bytes are the line.
TEST(Terminal, one_that_cannot_address_the_cursor_or_is_unknown_gets_one_line_and_status_2) {
    for (const char* term : {"dumb", "no-such-terminal"}) {
        SCOPED_TRACE(term);
        e2e::TempDir board;
        PtyRun run(board.path(), PtySetup{{{"TERM", term}}, 30, 100, {}});
        const TerminalRun& r = run.finish();
        ASSERT_TRUE(r.ended);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.bytes.rfind("t29board: cannot draw the board on this terminal: TERM=" + std::string(term), 0), 0u)
            << r.bytes;
        EXPECT_EQ(std::count(r.bytes.begin(), r.bytes.end(), '\n'), 1) << r.bytes;
        EXPECT_FALSE(fs::exists(board.path() / "flash.bin"));
    }
}

struct PlainTerminal {
    const char* name;
    std::vector<std::pair<std::string, std::string>> environment;
    bool highlight_in_reverse;  // a terminal without colours shows the highlight so
};
void PrintTo(const PlainTerminal& t, std::ostream* os) { *os << t.name; }

class PlainTerminals : public ::testing::TestWithParam<PlainTerminal> {};

// The frame in box lines whatever the locale (from the terminal's
// line-drawing set where the locale has no such glyphs), and the menu's
// highlight told apart from the rest.
TEST_P(PlainTerminals, still_show_the_frame_and_the_highlight) {
    e2e::TempDir board;
    PtyRun run(board.path(), PtySetup{GetParam().environment, 30, 100, {}});
    ASSERT_TRUE(run.wait_for("waits for a key")) << run.shown();
    const VirtualTerminal& t = run.screen();
    EXPECT_EQ(t.glyph(2, 18), 0x250Cu) << run.shown();
    EXPECT_EQ(t.glyph(2, 19), 0x2500u);
    EXPECT_EQ(t.glyph(2, 61), 0x2510u);
    EXPECT_EQ(t.glyph(3, 18), 0x2502u);
    EXPECT_EQ(t.glyph(8, 18), 0x2514u);
    EXPECT_EQ(t.glyph(8, 61), 0x2518u);
    EXPECT_EQ(t.row(11).substr(19, 11), " 1. Backup ");
    if (GetParam().highlight_in_reverse) {
        for (int c = 19; c < 30; ++c) EXPECT_TRUE(t.reverse(11, c)) << c;
        EXPECT_FALSE(t.reverse(11, 30));
        EXPECT_FALSE(t.reverse(12, 20));
    } else {
        const VTermScreenCell highlight = t.cell(11, 20);
        EXPECT_FALSE(VTERM_COLOR_IS_DEFAULT_BG(&highlight.bg));
    }
    run.signal(SIGTERM);  // F10 is another sequence on each of them
    given_back(run.finish());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PlainTerminals,
    ::testing::Values(PlainTerminal{"no_utf8_locale", {{"TERM", "xterm-256color"}, {"LC_ALL", "C"}}, false},
                      PlainTerminal{"utf8_locale", {{"TERM", "xterm-256color"}, {"LC_ALL", "C.UTF-8"}}, false},
                      PlainTerminal{"monochrome", {{"TERM", "vt100"}, {"LC_ALL", "C"}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// With TERM naming another terminal than the one that draws it, the keys
// of a VT220-like terminal still are keys: Down moves the highlight in
// either cursor mode, F10 ends the run (an Esc would end the program).
TEST(Terminal, keys_of_the_common_terminals_work_whatever_term_names) {
    for (const std::string down : {"\x1b[B", "\x1bOB"}) {
        e2e::TempDir board;
        PtyRun run(board.path(), PtySetup{{{"TERM", "vt100"}}, 30, 100, {}});
        ASSERT_TRUE(run.wait_for("waits for a key")) << run.shown();
        ASSERT_TRUE(run.screen().reverse(11, 20));
        run.type(down);
        ASSERT_TRUE(run.wait_until([&] { return run.screen().reverse(12, 20); })) << run.shown();
        EXPECT_FALSE(run.screen().reverse(11, 20));
        run.type(f10);
        EXPECT_EQ(run.finish().status, 7);
    }
    for (const char* term : {"vt100", "linux", "xterm-256color"}) {
        SCOPED_TRACE(term);
        e2e::TempDir board;
        PtyRun run(board.path(), PtySetup{{{"TERM", term}}, 30, 100, {}});
        ASSERT_TRUE(run.wait_for("waits for a key")) << run.shown();
        run.type(f10);
        const TerminalRun& r = run.finish();
        EXPECT_EQ(r.status, 7) << r.screen;
        EXPECT_TRUE(shows(r, "the run was stopped with F10")) << r.screen;
    }
}

// --- what a run leaves in the board folder ---------------------------------

struct Upload {
    e2e::TempDir board;
    std::vector<uint8_t> old_image, new_image;

    Upload() {
        EXPECT_EQ(e2e::run_script(board.path(), "4 Enter").status, 0);
        old_image = read_bytes(board.path() / "flash.bin");
        new_image = old_image;
        for (auto& b : new_image) b ^= 0xA5;
        write_bytes(board.path() / "drive" / "NEW.BIN", new_image);
    }
    std::string state() const { return read_text(board.path() / "state"); }
};

TEST(Terminal, sighup_at_the_success_prompt_leaves_the_new_image) {
    Upload u;
    PtyRun run(u.board.path(), PtySetup{{{"TERM", "xterm-256color"}}, 30, 100, {"--fast-write"}});
    ASSERT_TRUE(run.wait_for("waits for a key")) << run.shown();
    start_upload(run);
    ASSERT_TRUE(run.wait_for("Success.")) << run.shown();
    run.signal(SIGHUP);
    const TerminalRun& r = run.finish();
    given_back(r);
    EXPECT_EQ(r.status, -SIGHUP);
    EXPECT_TRUE(read_bytes(u.board.path() / "flash.bin") == u.new_image);
    EXPECT_TRUE(shows(r,
                      "the run was stopped by SIGHUP after writing the flash, protection on\n"
                      "pages 0 to 1023 of 1024 written in the new image's pass\n"
                      "flash: the new image, whole; pages: 1024 new\n"))
        << r.screen;
    EXPECT_NE(u.state().find("protection: on\nrun: ended\nhow: was stopped by SIGHUP\npass: closed\n"),
              std::string::npos)
        << u.state();
}

// F10 during programming (at a chosen page, as --end-at-page presses it):
// the flash holds what the part had committed, the part stays unprotected,
// and the lines say so, at the end of the run and under the board's screen
// at the next start until its first key.
TEST(Terminal, f10_during_programming_says_what_the_flash_holds_then_and_at_the_next_start) {
    Upload u;
    const std::string ended = "the run was stopped with F10 while writing the flash, protection off";
    const std::string progress = "pages 0 to 510 of 1024 written in the new image's pass";
    const std::string pages = "flash: neither image; pages: 511 new, 513 old";
    {
        PtyRun run(u.board.path(), PtySetup{{{"TERM", "xterm-256color"}}, 30, 100, {"--end-at-page", "512:f10"}});
        ASSERT_TRUE(run.wait_for("waits for a key")) << run.shown();
        start_upload(run);
        const TerminalRun& r = run.finish();
        given_back(r);
        EXPECT_EQ(r.status, 7);
        EXPECT_TRUE(shows(r, ended + "\n" + progress + "\n" + pages + "\n")) << r.screen;
    }
    EXPECT_NE(u.state().find("protection: off"), std::string::npos);
    const auto flash = read_bytes(u.board.path() / "flash.bin");
    EXPECT_NE(flash, u.old_image);
    EXPECT_NE(flash, u.new_image);

    PtyRun next(u.board.path());
    ASSERT_TRUE(next.wait_for("waits for a key")) << next.shown();
    EXPECT_TRUE(next.wait_until([&] {
        return next.screen().row(26) == "the last " + ended.substr(4) && next.screen().row(27) == progress &&
               next.screen().row(28) == pages;
    })) << next.shown();
    next.type("\x1bOB");  // Down: the note has been seen
    EXPECT_TRUE(next.wait_until([&] {
        return next.screen().row(26).rfind("flash: read", 0) == 0 && next.screen().row(27).empty();
    })) << next.shown();
    next.type(f10);
    EXPECT_EQ(next.finish().status, 7);
}

// At 80x27, the least the board needs, the note has no lines of its own
// under the board: it stands over the board's top rows until a key, which
// takes it away and is not the program's. (Without colours the menu's
// highlight is reverse video.)
TEST(Terminal, at_80x27_the_note_stands_over_the_board_until_a_key_takes_it_away) {
    Upload u;
    EXPECT_EQ(e2e::run_script(u.board.path(), "3 Enter 'NEW.BIN' Enter y Enter", {"--end-at-page", "2:f10"}).status, 7);
    PtyRun run(u.board.path(), PtySetup{{{"TERM", "vt100"}}, 27, 80, {}});
    ASSERT_TRUE(run.wait_for("waits for a key")) << run.shown();
    EXPECT_TRUE(run.wait_until([&] {
        return run.screen().row(0) == "the last run was stopped with F10 while writing the flash, protection off" &&
               run.screen().row(1) == "page 0 of 1024 written in the new image's pass" &&
               run.screen().row(2) == "flash: neither image; pages: 1 new, 1023 old" &&
               run.screen().row(3) == runner::Terminal::note_key_text;
    })) << run.shown();
    auto highlighted = [&] {
        for (int row = 11; row <= 14; ++row) {
            if (run.screen().reverse(row, 20)) return row;
        }
        return -1;
    };
    const int entry = highlighted();
    ASSERT_NE(entry, -1) << run.shown();
    run.type("\x1bOB");  // Down: it only takes the note away
    EXPECT_TRUE(run.wait_until([&] { return run.screen().row(0).find("the last run") == std::string::npos; }))
        << run.shown();
    EXPECT_EQ(highlighted(), entry) << run.shown();
    run.type("\x1bOB");  // and now the program has it
    EXPECT_TRUE(run.wait_until([&] { return highlighted() == (entry - 11 + 1) % 4 + 11; })) << run.shown();
    run.type(f10);
    EXPECT_EQ(run.finish().status, 7);
}

// Narrower than the board, the terminal says so in lines broken between
// words, and the note after it.
TEST(Terminal, a_terminal_too_small_is_told_so_in_whole_words) {
    e2e::TempDir board;
    PtyRun run(board.path(), PtySetup{{{"TERM", "xterm-256color"}}, 30, 40, {}});
    ASSERT_TRUE(run.wait_for("ends the run.")) << run.shown();
    std::string joined;
    for (int row = 0; !run.screen().row(row).empty(); ++row) joined += (row ? " " : "") + run.screen().row(row);
    EXPECT_EQ(joined,
              "The terminal is 40x30: the board's screen and its status lines need 80x27. Make it larger to go on; "
              "F10 or Ctrl+] ends the run.")
        << run.shown();
    run.type(f10);
    EXPECT_EQ(run.finish().status, 7);
}

// A run killed with SIGKILL can give nothing back: the terminal stays raw
// and on the board's screen. The next start on it takes it from line mode,
// gives it back on its ordinary screen, and there tells what the killed
// run left.
TEST(Terminal, after_a_kill_the_next_start_gives_the_terminal_back_and_tells_what_the_kill_left) {
    Upload u;
    auto pty = std::make_shared<Pty>(30, 100);
    {
        PtyRun run(u.board.path(), PtySetup{{{"TERM", "xterm-256color"}}, 30, 100, {"--end-at-page", "300:kill"}}, pty);
        ASSERT_TRUE(run.wait_for("waits for a key")) << run.shown();
        start_upload(run);
        const TerminalRun& r = run.finish();
        EXPECT_EQ(r.status, -SIGKILL);
        EXPECT_FALSE(r.line_mode);
        EXPECT_TRUE(r.alternate_screen);
    }
    const std::string killed = "the last run was killed while writing the flash, protection off";
    const std::string pages =
        "pages 0 to 298 of 1024 written in the new image's pass\nflash: neither image; pages: 299 new, 725 old";
    PtyRun next(u.board.path(), PtySetup{}, pty);
    // The killed run's screen is still there, waiting for a key.
    ASSERT_TRUE(next.wait_until([&] {
        return next.screen().row(26) == killed && next.screen().row(25).find("waits for a key") != std::string::npos;
    })) << next.shown();
    EXPECT_TRUE(next.wait_until([&] { return next.screen().row(27) + "\n" + next.screen().row(28) == pages; }))
        << next.shown();
    next.type(f10);
    const TerminalRun& r = next.finish();
    given_back(r);
    EXPECT_TRUE(shows(r, killed + "\n" + pages + "\n")) << r.screen;
    EXPECT_TRUE(shows(r, "the run was stopped with F10, protection off\n" + pages + "\n")) << r.screen;
}

TEST(Terminal, a_second_run_on_a_folder_in_use_gets_one_line_and_changes_nothing) {
    e2e::TempDir board;
    PtyRun first(board.path());
    ASSERT_TRUE(first.wait_for("waits for a key")) << first.shown();
    const auto flash = read_bytes(board.path() / "flash.bin");
    const auto cmos = read_bytes(board.path() / "cmos.bin");
    const std::string state = read_text(board.path() / "state");

    const e2e::BoardRun second = e2e::run_script(board.path(), "4 Enter", {"--flash-image", T29FLASH_COM});
    EXPECT_EQ(second.status, 2);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "t29board: the board folder " + board.path().string() + " is in use by another run\n");
    EXPECT_EQ(read_bytes(board.path() / "flash.bin"), flash);
    EXPECT_EQ(read_bytes(board.path() / "cmos.bin"), cmos);
    EXPECT_EQ(read_text(board.path() / "state"), state);

    first.type(f10);
    EXPECT_EQ(first.finish().status, 7);
}

}  // namespace
