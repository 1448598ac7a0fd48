// The command line of t29board.
#pragma once
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "host/board/fault_registry.h"
#include "host/board/machine.h"
#include "host/runner/engine/emulator.h"
#include "host/runner/folder/board_folder.h"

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
    ProcessorConfig processor;  // strict or not, and what the environment asks of the engine
    std::optional<std::filesystem::path> trace_file;
    uint32_t trace_kinds = board::every_trace_kind;  // of those, the kinds written
    std::optional<std::filesystem::path> png_dir;
    std::filesystem::path png_font;
    board::Config config;
    // While the program works the terminal is redrawn this often; 0: only
    // when it waits for a key, so that what a terminal shows follows the
    // program and not the host's speed.
    int redraw_ms = 30;
    // The run ends when the part commits its Nth page write of the run:
    // as F10 ends it, or killed (SIGKILL), as a power loss ends it.
    struct EndAtPage {
        int pages = 0;
        bool kill = false;
    };
    std::optional<EndAtPage> end_at_page;
    std::optional<FolderFault> folder_fault;

    bool scripted() const { return script_file.has_value() || keys.has_value(); }
};

// The processor a run gets, `strict` or not: T29BOARD_PLAIN_UNICORN in the
// environment turns the takeover of Unicorn's code-write check off, and
// T29BOARD_EVERY_PASS takes no wait loop at once, each to tell a fault of
// ours from one of the emulator's.
ProcessorConfig processor_config(bool strict);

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
// The same with the faults of `faults` in place of the board's.
std::optional<Options> parse_options(int argc, char** argv, const std::filesystem::path& default_com,
                                     const board::FaultRegistry& faults);

// One option of another program's command line: a value, which starts as
// its default, or a flag.
struct OptionRow {
    std::string name;  // "--chip"
    std::variant<std::string*, bool*> into;
    std::string help;
    std::string type_name = {};  // of a value: FILE, DIR...
    bool required = false;
    bool shows_default = false;  // the help names the value it starts with
};

struct CommandLine {
    std::string description;  // the first line of the help
    std::string program;
    std::vector<OptionRow> rows;  // in the order of the help
    std::string footer = {};      // the help's last lines
};

// Parses with t29board's own parser, so that the runner's programs print
// their help and refuse alike: false when --help was asked for and printed.
// Throws UsageError with the parser's words for anything it refuses.
bool parse_command_line(const CommandLine& line, int argc, char** argv);

}  // namespace runner
