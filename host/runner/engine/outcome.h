// How a run of the program on the board ended, as the runner reports it:
// one line for people and an exit status for scripts.
#pragma once
#include <array>
#include <stdexcept>
#include <string>

#include "host/board/watch/run_end.h"

namespace runner {

struct Outcome {
    enum class Kind {
        exit,            // INT 21h 4Ch
        reset,           // the board was reset through 0xCF9
        halt,            // HLT with interrupts off
        keys_exhausted,  // the program waited for a key the script does not have
        fault,           // the program did something the hardware would punish
        stopped,         // the person at the terminal ended the run
        emulator_error,  // the processor emulator gave up
        folder_error,    // the board's folder could not take what the board did
    };
    Kind kind = Kind::emulator_error;
    int exit_code = 0;
    std::string detail;  // what went wrong, where
};

Outcome outcome_of(const board::RunEnded& end);

// What a hook throws when the board folder cannot keep a change: the run
// ends there, as at a power loss just before it, and the folder is what
// the board holds.
struct BoardFolderError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Exit statuses of t29board. 2 is left for usage errors.
namespace status {
constexpr int exit_0 = 0;
constexpr int exit_other = 1;
constexpr int usage = 2;
constexpr int reset = 3;
constexpr int halt = 4;
constexpr int keys_exhausted = 5;
constexpr int fault = 6;
constexpr int stopped = 7;
constexpr int emulator_error = 8;
constexpr int folder_error = 9;
}  // namespace status

int exit_status(const Outcome& outcome);
// "exit code 0", "fault: flash access at 0xFFFE0000 with ...", ...
std::string describe(const Outcome& outcome);
// The exit statuses, one per line, for --help.
std::string exit_status_table();

}  // namespace runner
