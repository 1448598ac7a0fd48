/*
 * Runs the program on one part as the owner would, then, if the plan asks for it, once more for
 * each row of a table of troubles, and gathers the results for the report. Each run has its own
 * Session and asks for a board folder under its own name, so a fault arranged for one stays out of
 * the others. The owner's run must come first: it creates the picture folder that the what-if
 * plots are later written into.
 */
#include "host/rehearsal/rehearse.h"

#include "host/rehearsal/upload_plot.h"
#include "host/runner/part_names.h"

namespace rehearsal {
namespace {

constexpr uint64_t full_disk_free_bytes = 0x10000;  // half a backup: the third chunk comes back short
constexpr int restores = 5;

struct WhatIfRow {
    const char* name;
    const char* run;
    std::vector<Step> steps;
    Step shown;
    void (*arrange)(Session&);
};

// failing_passes counts the Upload's own pass as well: 2 spoils that pass and the first restore,
// while 1 + 5 = 6 spoils it and all five restores.
const WhatIfRow what_if_rows[] = {
    {"the part fails verification twice",
     "restore",
     {Step::upload},
     Step::upload,
     [](Session& s) { s.flash_faults.failing_passes = 2; }},
    {"the disk is full during the Backup",
     "full-disk",
     {Step::backup},
     Step::backup,
     [](Session& s) { s.dos_free_bytes = full_disk_free_bytes; }},
    {"all five restores fail as well",
     "halt",
     {Step::upload},
     Step::upload,
     [](Session& s) { s.flash_faults.failing_passes = 1 + restores; }},
};

constexpr const char* upload_plot = "upload.svg";
std::string what_if_plot(const WhatIfRow& row) { return std::string("what-if-") + row.run + ".svg"; }

std::string title_of(const board::ChipTraits& chip, const std::string& what) {
    return what + " on the " + chip.part + " (" + runner::chip_id(chip) + ")";
}

}  // namespace

std::string part_folder(const board::ChipTraits& chip) { return chip.part; }

std::vector<std::string> part_files() {
    std::vector<std::string> names = session_picture_files();
    names.push_back(upload_plot);
    // Lists a plot for each row, even full-disk, whose run has no Upload and so draws none.
    for (const auto& row : what_if_rows) names.push_back(what_if_plot(row));
    return names;
}

PartRun rehearse_part(const PartPlan& plan, const Inputs& inputs) {
    PartRun part;
    part.chip = &board::chip_traits(plan.chip);
    std::optional<std::filesystem::path> pictures;
    if (plan.report_dir) {
        part.folder = part_folder(*part.chip);
        pictures = *plan.report_dir / *part.folder;
    }

    Session owner;
    owner.chip = plan.chip;
    owner.steps = {Step::backup, Step::verify, Step::upload};
    owner.board_dir = plan.board_for(part_folder(*part.chip));
    owner.pictures = pictures;
    part.main = run_session(owner, inputs);
    if (pictures && part.main.upload.wrote()) {
        write_upload_plot(*pictures / upload_plot, part.main.upload, title_of(*part.chip, "The Upload"));
        // Has to stay the last picture added, as part_section takes pictures.back() for the plot.
        part.main.pictures.push_back(upload_plot);
    }
    if (!plan.what_if) return part;

    for (const auto& row : what_if_rows) {
        Session s;
        s.chip = plan.chip;
        s.steps = row.steps;
        // The suffix keeps the boards apart: AT29C010A-restore beside the owner's AT29C010A.
        // s.pictures stays unset, so the run takes no screens and the plot is its only picture.
        s.board_dir = plan.board_for(part_folder(*part.chip) + "-" + row.run);
        row.arrange(s);
        WhatIf w{row.name, row.shown, run_session(s, inputs)};
        if (pictures && w.result.upload.wrote()) {
            const std::string name = what_if_plot(row);
            write_upload_plot(*pictures / name, w.result.upload,
                              title_of(*part.chip, std::string("What if ") + row.name));
            w.result.pictures.push_back(name);
        }
        part.what_ifs.push_back(std::move(w));
    }
    return part;
}

}  // namespace rehearsal
