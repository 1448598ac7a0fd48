// t29board in a terminal (a pseudo-terminal here): keys reach the program,
// F10 ends the run, and however the run ends the terminal is given back in
// its ordinary mode, a fatal signal included.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "board_run.h"

namespace {

constexpr int wait_limit_ms = 20000;

struct TerminalRun {
    bool ended = false;
    int status = -1;         // exit status, or -signal
    bool line_mode = false;  // canonical input and echo again
    std::string shown;
};

// Reads what the runner draws until `text` shows, the runner has gone or
// the time is up.
bool read_until(int fd, std::string& shown, const std::string& text, int limit_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (shown.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        shown.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// Starts the runner on a fresh board, waits for its first key wait, then
// types `keys` (or sends `signal_number`) and waits for it to end.
TerminalRun run_in_terminal(const std::string& keys, int signal_number = 0) {
    e2e::TempDir board;
    winsize size{30, 100, 0, 0};
    int fd = -1;
    const pid_t pid = ::forkpty(&fd, nullptr, nullptr, &size);
    if (pid == 0) {
        ::setenv("TERM", "xterm-256color", 1);
        ::execl(T29BOARD, T29BOARD, "--com", T29FLASH_COM, "--board", board.path().c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    TerminalRun r;
    if (pid < 0) return r;
    if (read_until(fd, r.shown, "waits for a key", wait_limit_ms)) {
        if (!keys.empty()) (void)!::write(fd, keys.data(), keys.size());
        if (signal_number != 0) ::kill(pid, signal_number);
        read_until(fd, r.shown, std::string(1, '\0'), wait_limit_ms);  // all it shows, to the end
    }
    int raw = 0;
    for (int i = 0; i < wait_limit_ms / 10 && !r.ended; ++i) {
        r.ended = ::waitpid(pid, &raw, WNOHANG) == pid;
        if (!r.ended) ::usleep(10000);
    }
    if (!r.ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &raw, 0);
    }
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
    termios t{};
    ::tcgetattr(fd, &t);
    r.line_mode = (t.c_lflag & ICANON) != 0 && (t.c_lflag & ECHO) != 0;
    ::close(fd);
    return r;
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
    const TerminalRun r = run_in_terminal("\x03\x1b[21~");
    ASSERT_TRUE(r.ended) << r.shown;
    EXPECT_EQ(r.status, 7);
    EXPECT_TRUE(r.line_mode);
    EXPECT_NE(r.shown.find("outcome: stopped"), std::string::npos);
}

TEST(Terminal, a_fatal_signal_gives_the_terminal_back) {
    const TerminalRun r = run_in_terminal("", SIGTERM);
    ASSERT_TRUE(r.ended) << r.shown;
    EXPECT_EQ(r.status, -SIGTERM);
    EXPECT_TRUE(r.line_mode);
}

}  // namespace
