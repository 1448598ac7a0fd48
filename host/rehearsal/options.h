// The command line of t29rehearse.
#pragma once
#include <filesystem>
#include <optional>
#include <vector>

#include "host/board/devices/flash_chip.h"

namespace rehearsal {

struct Options {
    std::filesystem::path new_bios;  // --rehearse
    std::filesystem::path backup;    // --flash-image
    std::vector<board::ChipKind> chips;
    std::optional<std::filesystem::path> report_dir;
    std::optional<std::filesystem::path> board_dir;
    std::filesystem::path com;
    bool what_if = true;
};

// nullopt when --help was asked for and printed. Relative paths are taken
// from the caller's folder (--caller-dir, or the current one). Throws
// runner::UsageError.
std::optional<Options> parse_options(int argc, char** argv);

}  // namespace rehearsal
