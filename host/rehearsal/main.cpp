// t29rehearse: an owner's Upload rehearsed on the virtual board before the
// real one is touched. The real T29FLASH.COM runs on the engine of
// t29board with the owner's backup as its flash: Backup, Verify of that
// backup, Upload of the new file, the restart; then the same pair of files
// with a part that fails and a disk that is full. The report says what the
// program said, where the file lands, how long the board is at risk, and
// shows the screens and the Upload.
//
// Exit status: as ending() in report.h tells it, and 2 when the rehearsal
// could not run.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "host/rehearsal/options.h"
#include "host/rehearsal/rehearse.h"
#include "host/rehearsal/report.h"
#include "host/rehearsal/report_html.h"
#include "host/runner/folder/board_folder.h"
#include "host/runner/folder/files.h"
#include "host/runner/usage_error.h"

namespace {

namespace fs = std::filesystem;
using namespace rehearsal;

fs::path make_work_dir() {
    std::string pattern = (fs::temp_directory_path() / "t29rehearse-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a folder in the temporary directory");
    return pattern;
}

// Removes the fresh boards however the rehearsal ends.
struct WorkDir {
    fs::path path;
    ~WorkDir() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

// A folder for the report, with nothing left in it of an earlier
// rehearsal's: only the files this program writes there go, and a part's
// folder when that leaves it empty.
void prepare_report_dir(const fs::path& dir) {
    std::error_code ec;
    if (fs::exists(dir, ec) && !fs::is_directory(dir, ec)) {
        throw std::runtime_error("--report " + dir.string() +
                                 " is a file: name a folder, new or one of an earlier report");
    }
    fs::create_directories(dir, ec);
    if (ec) throw std::runtime_error("cannot make the report folder " + dir.string() + ": " + ec.message());
    for (const char* file : {"report.md", "report.html"}) fs::remove(dir / file, ec);
    for (const auto& chip : board::chip_table()) {
        const fs::path part = dir / part_folder(chip);
        if (!fs::is_directory(part, ec)) continue;
        for (const auto& file : part_files()) {
            if (fs::is_regular_file(part / file, ec)) fs::remove(part / file, ec);
        }
        fs::remove(part, ec);  // only when empty
    }
}

void write_text(const fs::path& file, const std::string& text) {
    std::ofstream out(file);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(errno));
}

int run(const Options& options) {
    Inputs inputs;
    inputs.com = runner::read_regular_file(options.com, "the program");
    inputs.backup = options.backup;
    inputs.new_bios = runner::read_regular_file(options.new_bios, "the new BIOS");
    inputs.new_bios_name = options.new_bios.filename().string();
    Rehearsal h;
    h.new_bios_name = options.new_bios.filename().string();
    h.backup_name = options.backup.filename().string();
    h.new_bios = inputs.new_bios;
    h.backup = runner::read_regular_file(options.backup, "the backup");
    if (h.backup.size() != runner::BoardFolder::generated_flash().size()) {
        throw std::runtime_error("the backup " + options.backup.string() + " holds " + std::to_string(h.backup.size()) +
                                 " bytes, not the 131072 of the part");
    }
    h.pictures = options.report_dir.has_value();

    WorkDir work;
    work.path = make_work_dir();
    inputs.board = options.board_dir;
    h.boards = options.board_dir ? "a copy of the folder " + options.board_dir->string() +
                                       " for each run, your backup copied into its flash, removed at the end; the "
                                       "folder itself is only read"
                                 : "a fresh folder for each run, your backup copied into its flash, removed at the end";
    PartPlan plan;
    plan.what_if = options.what_if;
    plan.report_dir = options.report_dir;
    plan.board_for = [&](const std::string& run) { return work.path / run; };
    if (options.report_dir) prepare_report_dir(*options.report_dir);

    for (board::ChipKind chip : options.chips) {
        plan.chip = chip;
        h.parts.push_back(rehearse_part(plan, inputs));
    }
    h.backup_untouched = runner::read_regular_file(options.backup, "the backup") == h.backup;

    const std::string report = report_markdown(h);
    std::cout << report;
    if (options.report_dir) {
        const fs::path md = *options.report_dir / "report.md", html = *options.report_dir / "report.html";
        write_text(md, report);
        write_text(html, report_html(report, *options.report_dir));
        std::cout << "\nThe report with its pictures: " << md.string()
                  << "\nThe same in one page for a browser: " << html.string() << "\n";
    }
    return ending(h).status;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const auto options = parse_options(argc, argv);
        if (!options) return status_installed;
        return run(*options);
    } catch (const runner::UsageError& e) {
        std::cerr << "t29rehearse: " << e.what() << " (t29rehearse --help tells more)\n";
    } catch (const std::exception& e) {
        std::cerr << "t29rehearse: " << e.what() << "\n";
    }
    return status_error;
}
