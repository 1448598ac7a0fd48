// A command line that cannot be used: the host programs print its one
// line and end with the usage status.
#pragma once
#include <stdexcept>

namespace runner {

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace runner
