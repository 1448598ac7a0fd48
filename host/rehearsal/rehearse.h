// The rehearsal on one part: the owner's run (Backup, Verify of that
// backup, Upload of the new file, the restart) and the what-if runs on the
// same pair of files, each on a board of its own.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/rehearsal/session.h"

namespace rehearsal {

struct WhatIf {
    const char* name;  // "the part fails verification twice"
    Step shown;        // the step whose result line tells the outcome
    SessionResult result;
};

struct PartRun {
    const board::ChipTraits* chip = nullptr;
    SessionResult main;
    std::vector<WhatIf> what_ifs;
    std::optional<std::string> folder;  // the part's pictures, relative to the report
};

struct PartPlan {
    board::ChipKind chip;
    bool what_if = true;
    std::optional<std::filesystem::path> report_dir;  // pictures go into a folder of the part there
    // A board folder for each run, by the run's name: a fresh one, or the
    // one the owner named.
    std::function<std::filesystem::path(const std::string& run)> board_for;
};

PartRun rehearse_part(const PartPlan& plan, const Inputs& inputs);

// The folder of a part's pictures in the report: its name, "AT29C010A".
std::string part_folder(const board::ChipTraits& chip);
// Every file the rehearsal may write into a part's folder.
std::vector<std::string> part_files();

}  // namespace rehearsal
