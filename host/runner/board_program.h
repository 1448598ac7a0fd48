// Everything t29board does with its command line, callable in any process:
// a test that runs many boards at once runs each on a thread of its own.
#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "host/runner/program_run.h"

namespace runner {

struct RunPlace {
    // The run has the process to itself: the stop signals are its to
    // catch, and one that stopped the run ends the process.
    bool owns_process = false;
    // Follows the run after the board folder and before t29board's own
    // watch: its bus sees each event of its kinds as it happens, whether a
    // trace keeps it or not.
    Watch watch;
};

// `args` as a shell hands them over, the program's name first. What the
// program prints goes to `out`, the one line of a refusal to `err`; the
// exit status comes back.
int run_t29board(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const RunPlace& place);

}  // namespace runner
