// Runs another program and keeps what it printed and how long it took.
#pragma once
#include <string>
#include <vector>

namespace bench {

struct ChildRun {
    int status = -1;  // exit status, or -1 when it did not exit
    std::string out;  // standard output; standard error is left alone
    double wall_s = 0;
};

// `argv[0]` is the program, looked for in PATH unless it has a slash.
// Throws std::runtime_error when it cannot be started.
ChildRun run_child(const std::vector<std::string>& argv);

}  // namespace bench
