#include "rehearsal/options.h"

#include "runner/options.h"

namespace rehearsal {
namespace fs = std::filesystem;

std::optional<Options> parse_options(int argc, char** argv) {
    std::string new_bios, backup, chip = "1F:D5", report, board, com = runner::default_com().string(), caller;
    bool no_what_if = false;
    std::string kinds;
    for (const auto& t : board::chip_table()) {
        if (t.writable) kinds += runner::chip_id(t) + " (" + t.part + "), ";
    }
    const runner::CommandLine line{
        .description =
            "Rehearses an Upload of a new BIOS on the virtual board, on the exact contents of your own "
            "backup, and reports what the real T29FLASH.COM will do.",
        .program = "t29rehearse",
        .rows = {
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
             .help = "write the report as report.md with its pictures into DIR",
             .type_name = "DIR"},
            {.name = "--board",
             .into = &board,
             .help = "run in this board folder instead of fresh temporary ones; its flash becomes your backup",
             .type_name = "DIR"},
            {.name = "--com", .into = &com, .help = "the program to run", .type_name = "FILE", .shows_default = true},
            {.name = "--caller-dir",
             .into = &caller,
             .help = "the folder relative paths are taken from (default: the current one)",
             .type_name = "DIR"},
            {.name = "--no-what-if",
             .into = &no_what_if,
             .help = "leave out the runs with a failing part and a full disk"},
        }};
    if (!runner::parse_command_line(line, argc, argv)) return std::nullopt;

    const fs::path from = caller.empty() ? fs::current_path() : fs::path(caller);
    auto resolved = [&](const std::string& p) { return fs::path(p).is_absolute() ? fs::path(p) : from / p; };
    Options o;
    o.new_bios = resolved(new_bios);
    o.backup = resolved(backup);
    o.com = resolved(com);
    if (!report.empty()) o.report_dir = resolved(report);
    if (!board.empty()) o.board_dir = resolved(board);
    o.what_if = !no_what_if;
    if (chip == "all") {
        for (const auto& t : board::chip_table()) {
            if (t.writable) o.chips.push_back(t.kind);
        }
    } else {
        const board::ChipKind kind = runner::chip_kind(chip);
        if (!board::chip_traits(kind).writable) {
            throw runner::UsageError("the program refuses the part '" + chip + "': rehearse with one it accepts");
        }
        o.chips.push_back(kind);
    }
    return o;
}

}  // namespace rehearsal
