// The rehearsal's report for the owner, in Markdown: printed as it is, and
// written with its pictures into the report folder.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "rehearsal/rehearse.h"

namespace rehearsal {

struct Rehearsal {
    std::string new_bios_name;  // as the owner named the files
    std::string backup_name;
    std::vector<uint8_t> new_bios;
    std::vector<uint8_t> backup;
    std::string boards;         // where the runs took place
    bool backup_untouched = true;
    bool pictures = false;
    std::vector<PartRun> parts;
};

std::string report_markdown(const Rehearsal& rehearsal);

// The board time that counts for the owner: from the first programming
// write to the verified end, in seconds.
double at_risk_s(const UploadWatch& watch);

}  // namespace rehearsal
