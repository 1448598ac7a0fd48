// The command line of t29board: what a run is given, and the parser that
// reads it from t29board's own options, declared once as a table, and the
// faults' options of the board's registry.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "host/board/fault_registry.h"
#include "host/board/machine.h"
#include "host/runner/engine/emulator.h"
#include "host/runner/folder/board_folder.h"
#include "host/runner/usage_error.h"

namespace runner {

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

// nullopt when --help or --version was asked for and answered. Throws
// UsageError with a one-line message for anything it cannot use.
std::optional<Options> parse_options(int argc, char** argv, const std::filesystem::path& default_com);
// The same with the faults of `faults` in place of the board's.
std::optional<Options> parse_options(int argc, char** argv, const std::filesystem::path& default_com,
                                     const board::FaultRegistry& faults);

}  // namespace runner
