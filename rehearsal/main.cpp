// t29rehearse: an owner's Upload rehearsed on the virtual board before the
// real one is touched. The real T29FLASH.COM runs on the engine of
// t29board with the owner's backup as its flash: Backup, Verify of that
// backup, Upload of the new file, the restart; then the same pair of files
// with a part that fails and a disk that is full. The report says what the
// program said, where the file lands, how long the board is at risk, and
// shows the screens and the Upload.
//
// Exit status: 0 when the new BIOS was installed and verified on every
// part, 1 when it was not on some part, 2 when the rehearsal could not run.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "rehearsal/options.h"
#include "rehearsal/rehearse.h"
#include "rehearsal/report.h"
#include "runner/board_folder.h"
#include "runner/files.h"
#include "runner/options.h"

namespace {

namespace fs = std::filesystem;
using namespace rehearsal;

constexpr int status_installed = 0, status_not_installed = 1, status_error = 2;

fs::path make_work_dir() {
    std::string pattern = (fs::temp_directory_path() / "t29rehearse-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder in the temporary directory");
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

int run(const Options& options) {
    Inputs inputs;
    inputs.com = runner::read_regular_file(options.com, "the program");
    inputs.backup = options.backup;
    inputs.new_bios = runner::read_regular_file(options.new_bios, "the new BIOS");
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
    if (!options.board_dir) work.path = make_work_dir();
    h.boards = options.board_dir ? "the folder " + options.board_dir->string() +
                                       ", its flash set to your backup before each run; it keeps what the last run "
                                       "left"
                                 : "a fresh folder for each run, your backup copied into its flash, removed at the end";
    PartPlan plan;
    plan.what_if = options.what_if;
    plan.report_dir = options.report_dir;
    plan.board_for = [&](const std::string& run) { return options.board_dir ? *options.board_dir : work.path / run; };
    if (options.report_dir) fs::create_directories(*options.report_dir);

    bool all_installed = true;
    for (board::ChipKind chip : options.chips) {
        plan.chip = chip;
        h.parts.push_back(rehearse_part(plan, inputs));
        const SessionResult& r = h.parts.back().main;
        all_installed = all_installed && r.outcome.kind == runner::Outcome::Kind::reset &&
                        r.steps.back().message == "Success.  The new BIOS is installed in Flash.";
    }
    h.backup_untouched = runner::read_regular_file(options.backup, "the backup") == h.backup;

    const std::string report = report_markdown(h);
    std::cout << report;
    if (options.report_dir) {
        const fs::path file = *options.report_dir / "report.md";
        std::ofstream out(file);
        out << report;
        if (!out) throw std::runtime_error("cannot write " + file.string());
        std::cout << "\nThe report with its pictures: " << file.string() << "\n";
    }
    if (!h.backup_untouched) return status_error;
    return all_installed ? status_installed : status_not_installed;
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
