#include "rehearsal/options.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "runner/options.h"

namespace rehearsal {
namespace fs = std::filesystem;

std::optional<Options> parse_options(int argc, char** argv) {
    std::string new_bios, backup, chip = "1F:D5", report, board, com = runner::default_com().string(), caller;
    bool no_what_if = false;
    CLI::App app("Rehearses an Upload of a new BIOS on the virtual board, on the exact contents of your own "
                 "backup, and reports what the real T29FLASH.COM will do.",
                 "t29rehearse");
    app.add_option("--rehearse", new_bios, "the new BIOS file")->required()->type_name("NEW.ROM");
    app.add_option("--flash-image", backup, "your board's 128 KB backup: the flash of the rehearsal; only read")
        ->required()
        ->type_name("FILE");
    std::string kinds;
    for (const auto& t : board::chip_table()) {
        if (t.writable) kinds += runner::chip_id(t) + " (" + t.part + "), ";
    }
    app.add_option("--chip", chip, "the flash part: " + kinds + "or all of them")
        ->capture_default_str()
        ->type_name("KIND|all");
    app.add_option("--report", report, "write the report as report.md with its pictures into DIR")->type_name("DIR");
    app.add_option("--board", board,
                   "run in this board folder instead of fresh temporary ones; its flash becomes your backup")
        ->type_name("DIR");
    app.add_option("--com", com, "the program to run")->capture_default_str()->type_name("FILE");
    app.add_option("--caller-dir", caller, "the folder relative paths are taken from (default: the current one)")
        ->type_name("DIR");
    app.add_flag("--no-what-if", no_what_if, "leave out the runs with a failing part and a full disk");
    if (!runner::parse_command_line(app, argc, argv)) return std::nullopt;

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
