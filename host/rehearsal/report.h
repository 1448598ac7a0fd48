// The rehearsal's report for the owner, in Markdown: printed as it is, and
// written with its pictures into the report folder.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/rehearsal/rehearse.h"

namespace rehearsal {

struct Rehearsal {
    std::string new_bios_name;  // as the owner named the files
    std::string backup_name;
    std::vector<uint8_t> new_bios;
    std::vector<uint8_t> backup;
    std::string boards;  // where the runs took place
    bool backup_untouched = true;
    bool pictures = false;
    std::vector<PartRun> parts;
};

// How a rehearsal ends, in the exit status and in words, the worst first:
// the backup changed (2), the new BIOS not installed and verified on some
// part (1), installed and verified everywhere but a warning says that the
// board would not start with it (3), or that something else wants looking
// at (4), installed and verified with no warning (0). 2 is also the status
// of a rehearsal that could not run.
struct Ending {
    int status;
    std::string text;
};
inline constexpr int status_installed = 0, status_not_installed = 1, status_error = 2, status_would_not_start = 3,
                     status_warned = 4;
Ending ending(const Rehearsal& rehearsal);

std::string report_markdown(const Rehearsal& rehearsal);

// The board time that counts for the owner: from the first programming
// write to the verified end, in seconds.
double at_risk_s(const UploadWatch& watch);

}  // namespace rehearsal
