// The board's DOS: the PSP of the loaded program, terminate with its exit
// code, and the file calls on a host folder that stands for the current
// drive and directory.
#pragma once
#include <cstdint>
#include <optional>

#include "platform/regs.h"

namespace board {

class Machine;

class Dos {
public:
    explicit Dos(Machine& machine) : machine_(machine) {}

    // INT 21h; the functions the program uses.
    void call(platform::Regs& r);

    std::optional<int> exit_code() const { return exit_code_; }

private:
    void file_call(platform::Regs& r);

    Machine& machine_;
    std::optional<int> exit_code_;
};

}  // namespace board
