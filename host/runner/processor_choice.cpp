/*
 * Fills the engine's settings from the caller's flag and two environment variables, whose presence
 * alone counts, even when empty.
 */
#include "host/runner/processor_choice.h"

#include <cstdlib>

namespace runner {

ProcessorConfig processor_config(bool strict) {
    ProcessorConfig p;
    p.strict = strict;
    p.takeover = std::getenv("T29BOARD_PLAIN_UNICORN") == nullptr;
    p.every_pass = std::getenv("T29BOARD_EVERY_PASS") != nullptr;
    return p;
}

}  // namespace runner
