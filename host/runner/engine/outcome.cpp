/*
 * Turns the end of a run into a process exit status and one line of text. A single table pairs
 * each outcome kind with its status and wording, and both exit_status and describe look the kind
 * up there. A program exit is the special case: its code chooses between two statuses and is added
 * to the text. The help text spells the status numbers out by hand, so a change to a status has to
 * be made there as well.
 */
#include "host/runner/engine/outcome.h"

namespace runner {
namespace {

struct KindRow {
    Outcome::Kind kind;
    int status;
    const char* text;
};

// The row for exit carries the status for code 0 only; exit_status deals with other codes before
// it comes here.
constexpr KindRow kinds[] = {
    {Outcome::Kind::exit, status::exit_0, "exit code"},
    {Outcome::Kind::reset, status::reset, "reset"},
    {Outcome::Kind::halt, status::halt, "halt"},
    {Outcome::Kind::keys_exhausted, status::keys_exhausted, "keys exhausted"},
    {Outcome::Kind::fault, status::fault, "fault"},
    {Outcome::Kind::stopped, status::stopped, "stopped"},
    {Outcome::Kind::emulator_error, status::emulator_error, "emulator error"},
    {Outcome::Kind::folder_error, status::folder_error, "board folder error"},
};

const KindRow& row_of(Outcome::Kind kind) {
    for (const auto& r : kinds) {
        if (r.kind == kind) return r;
    }
    return kinds[0];  // every kind has its row
}

}  // namespace

// Four kinds carry over one to one, and only exit brings a code along. The switch has no default,
// so a compiler that warns of unhandled enumerators can point out a new kind; at run time such a
// value becomes emulator_error with a detail.
Outcome outcome_of(const board::RunEnded& end) {
    switch (end.kind) {
        case board::RunEnded::Kind::exit: return {Outcome::Kind::exit, end.exit_code, {}};
        case board::RunEnded::Kind::reset: return {Outcome::Kind::reset, 0, {}};
        case board::RunEnded::Kind::halt: return {Outcome::Kind::halt, 0, {}};
        case board::RunEnded::Kind::keys_exhausted: return {Outcome::Kind::keys_exhausted, 0, {}};
    }
    return {Outcome::Kind::emulator_error, 0, "unknown end of run"};
}

int exit_status(const Outcome& outcome) {
    // The program's own code is not passed on, as it would collide with the other statuses: code 7
    // gives 1, since 7 already stands for a stopped run.
    if (outcome.kind == Outcome::Kind::exit && outcome.exit_code != 0) return status::exit_other;
    return row_of(outcome.kind).status;
}

std::string describe(const Outcome& outcome) {
    std::string s = row_of(outcome.kind).text;
    if (outcome.kind == Outcome::Kind::exit) s += " " + std::to_string(outcome.exit_code);
    // The detail follows a comma after an exit code and a colon elsewhere: "exit code 3, x" but
    // "fault: x".
    if (!outcome.detail.empty()) s += (outcome.kind == Outcome::Kind::exit ? ", " : ": ") + outcome.detail;
    return s;
}

std::string exit_status_table() {
    return "Exit status:\n"
           "  0  the program exited with code 0\n"
           "  1  the program exited with another code\n"
           "  2  bad option, missing .COM, key script or file that cannot be read or written, a board folder\n"
           "     in use by another run, or a terminal that cannot show the board\n"
           "  3  the board was reset (the program restarted the machine)\n"
           "  4  the program halted the processor with interrupts off\n"
           "  5  the program waited for a key after the last one of the script\n"
           "  6  fault: the program did something the hardware would punish\n"
           "  7  the run was stopped from the terminal (F10 or Ctrl+])\n"
           "  8  the processor emulator failed\n"
           "  9  a write into the board folder failed (no room, a quota, an I/O error): the run ended there,\n"
           "     the line names the file and the reason, and the folder keeps the board as it stood before\n"
           "After SIGINT, SIGTERM or SIGHUP the run stops as F10 stops it, the board folder records it, and\n"
           "t29board ends by that signal: a shell shows 130, 143 or 129 (128 and the signal's number).\n"
           "A second such signal ends it at once. Killed (SIGKILL, 137), it leaves the board folder as a\n"
           "power loss would and the terminal as it was: the next start on that terminal gives it back.\n";
}

}  // namespace runner
