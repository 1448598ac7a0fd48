// SIGINT, SIGTERM and SIGHUP end a run as F10 does: the run stops at the
// runner's next look at the terminal or at a key wait, the board folder
// records how it ended and the runner says what the run left; then the
// process ends by the signal, as it would have without the runner's help.
// A second signal ends the process at once: the board folder is up to date
// at every moment anyway.
#pragma once
#include <string>

namespace runner {

void catch_stop_signals();
// The signal that asked for the stop, 0 when none did.
int stop_signal();
// "SIGTERM".
std::string signal_name(int signal_number);
// Ends the process by the signal that stopped the run.
[[noreturn]] void end_by_stop_signal();

}  // namespace runner
