// t29board in a terminal (a pseudo-terminal here): keys reach the program,
// F10 and the signals that end a run say what the run leaves, the board
// folder holds what the board held when the run ended, and however the run
// ends the terminal is given back in its ordinary mode. A terminal that
// cannot show the board gets one line.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "board_run.h"

namespace {

namespace fs = std::filesystem;
using e2e::read_bytes;
using e2e::read_text;
using e2e::write_bytes;

constexpr int wait_limit_ms = 20000;
constexpr int poll_ms = 5;

// xterm's keys in keypad-transmit mode, as ncurses puts the terminal.
const std::string left_key = "\x1bOD";
const std::string ctrl_home = "\x1b[1;5H";
const std::string ctrl_end = "\x1b[1;5F";
const std::string f10 = "\x1b[21~";

struct TerminalRun {
    bool ended = false;
    int status = -1;         // exit status, or -signal
    bool line_mode = false;  // canonical input and echo again
    std::string shown;
};

struct PtySetup {
    std::vector<std::pair<std::string, std::string>> environment = {{"TERM", "xterm-256color"}};
    unsigned short rows = 30, columns = 100;
    std::vector<std::string> options;
};

// t29board on a pseudo-terminal of its own, on the board folder given.
class PtyRun {
public:
    PtyRun(const fs::path& board, const PtySetup& setup = {}) {
        winsize size{setup.rows, setup.columns, 0, 0};
        std::vector<std::string> args = {T29BOARD, "--com", T29FLASH_COM, "--board", board.string()};
        args.insert(args.end(), setup.options.begin(), setup.options.end());
        pid_ = ::forkpty(&fd_, nullptr, nullptr, &size);
        if (pid_ == 0) {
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
        if (fd_ >= 0) ::close(fd_);
    }

    // Reads what the runner draws until `done` holds, the runner has gone
    // or the time is up.
    bool wait_until(const std::function<bool()>& done, int limit_ms = wait_limit_ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, poll_ms) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) return done();
            result_.shown.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    bool wait_for(const std::string& text) {
        return wait_until([&] { return result_.shown.find(text) != std::string::npos; });
    }
    void type(const std::string& keys) { (void)!::write(fd_, keys.data(), keys.size()); }
    void signal(int signal_number) { ::kill(pid_, signal_number); }
    void resize(unsigned short rows, unsigned short columns) {
        winsize size{rows, columns, 0, 0};
        ::ioctl(fd_, TIOCSWINSZ, &size);
    }
    const std::string& shown() const { return result_.shown; }

    // All it shows, to the end, and how it ended.
    const TerminalRun& finish() {
        wait_until([] { return false; });
        int raw = 0;
        for (int i = 0; i < wait_limit_ms / 10 && !result_.ended; ++i) {
            result_.ended = ::waitpid(pid_, &raw, WNOHANG) == pid_;
            if (!result_.ended) ::usleep(10000);
        }
        if (!result_.ended) return result_;
        result_.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
        termios t{};
        ::tcgetattr(fd_, &t);
        result_.line_mode = (t.c_lflag & ICANON) != 0 && (t.c_lflag & ECHO) != 0;
        return result_;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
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

TEST(Terminal, arrow_and_enter_leave_through_exit_with_code_0) {
    const TerminalRun r = run_in_terminal("\x1bOA\r");  // Up in the terminal's keypad mode, Enter
    ASSERT_TRUE(r.ended) << r.shown;
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.line_mode);
    EXPECT_NE(r.shown.find("outcome: exit code 0"), std::string::npos);
    EXPECT_NE(r.shown.find("F10 ends the run"), std::string::npos);
}

TEST(Terminal, ctrl_c_is_a_key_of_the_program_and_f10_ends_the_run) {
    const TerminalRun r = run_in_terminal("\x03" + f10);
    ASSERT_TRUE(r.ended) << r.shown;
    EXPECT_EQ(r.status, 7);
    EXPECT_TRUE(r.line_mode);
    EXPECT_NE(r.shown.find("outcome: stopped"), std::string::npos);
    EXPECT_NE(r.shown.find("the run was stopped with F10, the flash at rest, protection on"), std::string::npos);
}

TEST(Terminal, a_signal_gives_the_terminal_back_and_ends_the_process_by_it) {
    const TerminalRun r = run_in_terminal("", SIGTERM);
    ASSERT_TRUE(r.ended) << r.shown;
    EXPECT_EQ(r.status, -SIGTERM);
    EXPECT_TRUE(r.line_mode);
    EXPECT_NE(r.shown.find("the run was stopped by SIGTERM, the flash at rest, protection on"), std::string::npos);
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

// Ctrl+End cuts at the cursor, Ctrl+Home deletes to the start: ABCDEF
// becomes ABCD, then CD, which the backup is named.
TEST(Terminal, ctrl_home_and_ctrl_end_reach_the_file_name_editor) {
    e2e::TempDir board;
    PtyRun run(board.path());
    ASSERT_TRUE(run.wait_for("waits for a key")) << run.shown();
    run.type("\rABCDEF" + left_key + left_key + ctrl_end + left_key + left_key + ctrl_home + "\r");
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
    EXPECT_EQ(run.shown().find("waits for a key"), std::string::npos);
    run.type("\r");  // not the program's while it cannot be seen
    run.resize(27, 80);
    ASSERT_TRUE(run.wait_for("waits for a key")) << run.shown();
    run.type(f10);
    const TerminalRun& r = run.finish();
    EXPECT_EQ(r.status, 7);
    EXPECT_NE(r.shown.find("outcome: stopped"), std::string::npos);
}

// In one line: no blank screen, no library's own message, no sanitizer's.
TEST(Terminal, one_that_cannot_address_the_cursor_or_is_unknown_gets_one_line_and_status_2) {
    for (const char* term : {"dumb", "no-such-terminal"}) {
        SCOPED_TRACE(term);
        e2e::TempDir board;
        PtyRun run(board.path(), PtySetup{{{"TERM", term}}, 30, 100, {}});
        const TerminalRun& r = run.finish();
        ASSERT_TRUE(r.ended);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.shown.rfind("t29board: cannot draw the board on this terminal: TERM=" + std::string(term), 0), 0u)
            << r.shown;
        EXPECT_EQ(std::count(r.shown.begin(), r.shown.end(), '\n'), 1) << r.shown;
        EXPECT_FALSE(fs::exists(board.path() / "flash.bin"));
    }
}

struct PlainTerminal {
    const char* name;
    std::vector<std::pair<std::string, std::string>> environment;
    std::vector<std::string> expected;  // each reaches the terminal
};
void PrintTo(const PlainTerminal& t, std::ostream* os) { *os << t.name; }

class PlainTerminals : public ::testing::TestWithParam<PlainTerminal> {};

TEST_P(PlainTerminals, still_show_the_frame_and_the_highlight) {
    e2e::TempDir board;
    PtyRun run(board.path(), PtySetup{GetParam().environment, 30, 100, {}});
    ASSERT_TRUE(run.wait_for("waits for a key")) << run.shown();
    run.signal(SIGTERM);  // F10 is another sequence on each of them
    const std::string& shown = run.finish().shown;
    for (const std::string& e : GetParam().expected) EXPECT_NE(shown.find(e), std::string::npos) << e;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PlainTerminals,
    ::testing::Values(
        // The frame's corners and lines from the line-drawing set (G0 '0').
        PlainTerminal{"no_utf8_locale", {{"TERM", "xterm-256color"}, {"LC_ALL", "C"}}, {"\x1b(0", "lq", "mq"}},
        PlainTerminal{"utf8_locale",
                      {{"TERM", "xterm-256color"}, {"LC_ALL", "C.UTF-8"}},
                      {"\u250c\u2500\u2500", "\u2514\u2500\u2500"}},
        // No colours: the highlight in reverse video, the text around it not.
        PlainTerminal{"monochrome", {{"TERM", "vt100"}, {"LC_ALL", "C"}}, {"\x1b[0;7m\x0f 1. Backup \x1b[0;1m"}}),
    [](const auto& info) { return std::string(info.param.name); });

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
    EXPECT_EQ(r.status, -SIGHUP);
    EXPECT_TRUE(read_bytes(u.board.path() / "flash.bin") == u.new_image);
    EXPECT_NE(r.shown.find("the run was stopped by SIGHUP, the flash at rest, protection on"), std::string::npos);
    EXPECT_NE(u.state().find("protection: on\nrun: ended\nhow: was stopped by SIGHUP\npass: closed\n"),
              std::string::npos)
        << u.state();
}

// F10 during programming: the flash holds what the part had committed, the
// part stays unprotected, and the line says so.
TEST(Terminal, f10_during_programming_says_what_the_flash_holds) {
    Upload u;
    PtyRun run(u.board.path());
    ASSERT_TRUE(run.wait_for("waits for a key")) << run.shown();
    start_upload(run);
    ASSERT_TRUE(run.wait_until([&] { return u.state().find("pages: ff") != std::string::npos; })) << run.shown();
    run.type(f10);
    const TerminalRun& r = run.finish();
    EXPECT_EQ(r.status, 7);
    EXPECT_NE(r.shown.find("the run was stopped with F10 while the flash was being written: "), std::string::npos)
        << r.shown;
    EXPECT_NE(u.state().find("protection: off"), std::string::npos);
    const auto flash = read_bytes(u.board.path() / "flash.bin");
    EXPECT_NE(flash, u.old_image);
    EXPECT_NE(flash, u.new_image);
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
