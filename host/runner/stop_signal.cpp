/*
 * Catches the stop signals and keeps the number of the latest in one atomic, which the runner
 * polls with stop_signal(). end_by_stop_signal() must be called only after a signal was caught.
 */
#include "host/runner/stop_signal.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

#include "host/runner/terminal/terminal.h"

namespace runner {
namespace {

struct NamedSignal {
    int number;
    const char* name;
};
constexpr NamedSignal stop_signals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};

std::atomic<int> caught{0};

void on_stop_signal(int signal_number) {
    // The first signal finds 0 and is merely noted; a second finds it set and ends the process.
    if (caught.exchange(signal_number) == 0) return;
    restore_terminal();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

}  // namespace

void catch_stop_signals() {
    for (const auto& s : stop_signals) std::signal(s.number, on_stop_signal);
}

int stop_signal() { return caught.load(); }

std::string signal_name(int signal_number) {
    for (const auto& s : stop_signals) {
        if (s.number == signal_number) return s.name;
    }
    return "signal " + std::to_string(signal_number);
}

void end_by_stop_signal() {
    const int s = caught.load();
    std::signal(s, SIG_DFL);
    std::raise(s);
    // Reached if raise returns: SIGTERM, 15, then exits with 143.
    std::_Exit(128 + s);
}

}  // namespace runner
