// The command line of t29board.
#pragma once
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "board/machine.h"

namespace CLI {
class App;
}

namespace runner {

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    std::filesystem::path com;
    std::filesystem::path board_dir;
    std::optional<std::filesystem::path> flash_image;
    std::optional<std::filesystem::path> script_file;
    std::optional<std::string> keys;
    bool attributes = false;
    bool strict = false;  // the processor's segment limits and the A20 wrap
    std::optional<std::filesystem::path> trace_file;
    std::optional<std::filesystem::path> png_dir;
    std::filesystem::path png_font;
    board::Config config;

    bool scripted() const { return script_file.has_value() || keys.has_value(); }
};

// "1F:D5", or "unknown" for a part of no accepted kind.
std::string chip_id(const board::ChipTraits& traits);
// A kind of the board's table by its codes ("1F:D5") or its part name.
// Throws UsageError naming the kinds there are.
board::ChipKind chip_kind(const std::string& text);
// T29FLASH.COM of the build that made the running program.
std::filesystem::path default_com();

// nullopt when --help was asked for and printed. Throws UsageError with a
// one-line message for anything it cannot use.
std::optional<Options> parse_options(int argc, char** argv, const std::filesystem::path& default_com);
// Parses with `app`: false when --help was asked for and printed. Throws
// UsageError with CLI11's words for anything it refuses.
bool parse_command_line(CLI::App& app, int argc, char** argv);

}  // namespace runner
