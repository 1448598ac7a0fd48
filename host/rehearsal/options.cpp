/*
 * Turns the command line into Options with absolute or caller-relative paths resolved and the chip
 * choice made into a list of parts. The parser writes into local strings through the pointers in
 * its rows; only after it succeeds are they checked and converted. An empty result means that
 * there is nothing to run, and main then ends with status_installed. A bad chip ends in a
 * UsageError, which main prints with a hint at the help.
 */
#include "host/rehearsal/options.h"

#include <cstring>

#include "host/rehearsal/report.h"
#include "host/runner/command_line.h"
#include "host/runner/default_com.h"
#include "host/runner/part_names.h"

namespace rehearsal {
namespace fs = std::filesystem;
namespace {

// The parts the program accepts, by their codes or names; it refuses any
// other, and so does the rehearsal.
board::ChipKind accepted_chip(const std::string& text, const std::string& kinds) {
    // A text that chip_kind rejects and a known part that is not writable both end at the throw
    // below, so the user gets the same list of choices. `kinds` ends in a comma and a space, so
    // "or all" follows on directly.
    try {
        const board::ChipKind kind = runner::chip_kind(text);
        if (board::chip_traits(kind).writable) return kind;
    } catch (const runner::UsageError&) {
    }
    throw runner::UsageError("--chip is one of " + kinds + "or all, not '" + text + "'");
}

// The numbers come from the constants that main returns, so the help cannot drift from them.
const std::string statuses =
    "Exit status:\n"
    "  " +
    std::to_string(status_installed) +
    "  the new BIOS was installed and verified on every part, and no warning was given\n"
    "  " +
    std::to_string(status_would_not_start) +
    "  installed and verified on every part, but a warning says the board would not\n"
    "     start with it (no jump where the processor starts)\n"
    "  " +
    std::to_string(status_warned) +
    "  installed and verified on every part, with warnings to read first (bytes of\n"
    "     the backup erased, the top 8 KB changed, the flash's own image)\n"
    "  " +
    std::to_string(status_not_installed) +
    "  not installed and verified on some part\n"
    "  " +
    std::to_string(status_error) + "  the rehearsal could not run, or your backup changed during it";

// "--rehearse --help" is a question, not a file named --help.
bool asks_for_help(int argc, char** argv) {
    // Starts at 1 to pass over the program's name; a match counts anywhere, even where an option's
    // value would stand.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    }
    return false;
}

}  // namespace

std::optional<Options> parse_options(int argc, char** argv) {
    // What stands here is what an option left out keeps: the chip and the program have a default,
    // and the empty strings mean not given.
    std::string new_bios, backup, chip = "1F:D5", report, board, com = runner::default_com().string(), caller;
    bool no_what_if = false;
    std::string kinds;
    // Must be filled before the rows below, as the help of --chip is put together from it.
    for (const auto& t : board::chip_table()) {
        if (t.writable) kinds += runner::chip_id(t) + " (" + t.part + "), ";
    }
    const runner::CommandLine line{
        .description =
            "Rehearses an Upload of a new BIOS on the virtual board, on the exact contents of your own "
            "backup, and reports what the real T29FLASH.COM will do.",
        .program = "t29rehearse",
        .rows =
            {
                {.name = "--rehearse",
                 .into = &new_bios,
                 .help = "the new BIOS file",
                 .type_name = "NEW.ROM",
                 .required = true},
                {.name = "--flash-image",
                 .into = &backup,
                 .help = "your board's 128 KB backup: the flash of the rehearsal; only read",
                 .type_name = "FILE",
                 .required = true},
                {.name = "--chip",
                 .into = &chip,
                 .help = "the flash part: " + kinds + "or all of them",
                 .type_name = "KIND|all",
                 .shows_default = true},
                {.name = "--report",
                 .into = &report,
                 .help =
                     "write the report into DIR: report.md with its pictures, and report.html, the same in one page "
                     "for a browser",
                 .type_name = "DIR"},
                {.name = "--board",
                 .into = &board,
                 .help = "run on copies of this board folder (its drive's files too) instead of fresh ones; the folder "
                         "itself is only read",
                 .type_name = "DIR"},
                {.name = "--com",
                 .into = &com,
                 .help = "the program to run",
                 .type_name = "FILE",
                 .shows_default = true},
                {.name = "--caller-dir",
                 .into = &caller,
                 .help = "the folder relative paths are taken from (default: the current one)",
                 .type_name = "DIR"},
                {.name = "--no-what-if",
                 .into = &no_what_if,
                 .help = "leave out the runs with a failing part and a full disk"},
            },
        .footer = statuses};
    // Comes before the real parse, which could take --help as the value of the option in front of
    // it. The parser is then given a line of its own with nothing but the program's name and
    // --help.
    if (asks_for_help(argc, argv)) {
        char* help[] = {argv[0], const_cast<char*>("--help")};
        runner::parse_command_line(line, 2, help);
        return std::nullopt;
    }
    if (!runner::parse_command_line(line, argc, argv)) return std::nullopt;

    // A relative --caller-dir is itself left relative, so it counts from the current folder.
    const fs::path from = caller.empty() ? fs::current_path() : fs::path(caller);
    // With /work as the folder, "new.rom" becomes /work/new.rom, while "/roms/new.rom" stays as it
    // is.
    auto resolved = [&](const std::string& p) { return fs::path(p).is_absolute() ? fs::path(p) : from / p; };
    Options o;
    o.new_bios = resolved(new_bios);
    o.backup = resolved(backup);
    o.com = resolved(com);
    // Tested before resolving: an empty string would resolve to the caller's folder itself and
    // look like a choice.
    if (!report.empty()) o.report_dir = resolved(report);
    if (!board.empty()) o.board_dir = resolved(board);
    o.what_if = !no_what_if;
    // "all" is handled first because accepted_chip knows single parts only; the parts then run in
    // the order of the table.
    if (chip == "all") {
        for (const auto& t : board::chip_table()) {
            if (t.writable) o.chips.push_back(t.kind);
        }
    } else {
        o.chips.push_back(accepted_chip(chip, kinds));
    }
    return o;
}

}  // namespace rehearsal
