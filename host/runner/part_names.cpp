/*
 * Turns the board's chip table into text and back: one function formats a part's two codes, the
 * other walks the table and compares the given text with both of a part's names.
 */
#include "host/runner/part_names.h"

#include <cctype>
#include <cstdio>

#include "host/runner/usage_error.h"

namespace runner {
namespace {

// Takes copies, so upper-casing leaves the caller's strings alone; the unsigned char cast keeps
// toupper defined for negative chars.
bool same_text(std::string a, std::string b) {
    for (auto* s : {&a, &b}) {
        for (char& c : *s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return a == b;
}

}  // namespace

std::string chip_id(const board::ChipTraits& t) {
    char id[8];
    std::snprintf(id, sizeof id, "%02X:%02X", t.manufacturer, t.device);
    return t.kind == board::ChipKind::unknown ? "unknown" : id;
}

board::ChipKind chip_kind(const std::string& text) {
    std::string known;
    for (const auto& t : board::chip_table()) {
        if (same_text(text, chip_id(t)) || same_text(text, t.part)) return t.kind;
        known += std::string(known.empty() ? "" : ", ") + chip_id(t) + " (" + t.part + ")";
    }
    throw UsageError("--chip is one of " + known + ", not '" + text + "'");
}

}  // namespace runner
