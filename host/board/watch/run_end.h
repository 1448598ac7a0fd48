// How a run on the board ends, and how it fails. Both are thrown out of the
// program's code by the board; the program itself never catches them.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

namespace board {

struct RunEnded {
    enum class Kind {
        exit,            // INT 21h 4Ch
        reset,           // a hard reset through the reset control register
        halt,            // HLT with interrupts off: nothing can wake it
        keys_exhausted,  // the program waits for a key the script does not have
    };
    Kind kind;
    int exit_code = 0;
};

const char* to_string(RunEnded::Kind kind);

// Something the program did that the real hardware would punish (a flash
// access with A20 closed, an access above 64 KB without 4 GB limits...).
struct Fault : std::runtime_error {
    explicit Fault(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace board
