// The program a host program runs when it is not told which.
#pragma once
#include <filesystem>

namespace runner {

// T29FLASH.COM of the build that made the running program.
std::filesystem::path default_com();

}  // namespace runner
