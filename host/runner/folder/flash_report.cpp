/*
 * Formats what the flash part and the board recorded into single lines for the end of a run. The
 * longest job is the list of writes dropped while the part was busy: neighbouring writes are
 * gathered into groups by starts_group, and each group is then told with its count, its phase and
 * the time of its first write. The other lines turn a state or a list into text, and they share
 * the seconds format for board time.
 */
#include "host/runner/folder/flash_report.h"

#include <cstdio>

namespace runner {
namespace {

// Pass, time and kind come from the group's first write. Kind and pass hold for the rest too,
// since starts_group begins a new group when either changes.
struct Group {
    bool command;
    size_t writes;
    uint64_t time_ns;
    int pass;
    bool in_pass;
};

// Where the drop fell: the program's passes are what the disables on the
// bus begin.
std::string phase(const Group& g) {
    if (g.pass == 0) return "during start-up";
    return (g.in_pass ? "in pass " : "after pass ") + std::to_string(g.pass);
}

// Only the low 15 address bits count, so a write at 0xD555 matches as well as one at 0x5555.
bool at_5555(const board::DroppedWrite& w, uint8_t value) { return (w.offset & 0x7FFF) == 0x5555 && w.value == value; }

// A command sequence begins with 0xAA at 0x5555, unless 0x80 there has
// just said that three more writes follow; a page load ends where its page
// does.
bool starts_group(const board::DroppedWrite& previous, const board::DroppedWrite& w) {
    if (previous.command != w.command || previous.pass != w.pass || previous.in_pass != w.in_pass) return true;
    // AA 55 80 AA 55 20 stays one group of six, because the second AA directly follows the 80.
    // After AA 55 A0, another AA opens a new group.
    if (w.command) return at_5555(w, 0xAA) && !at_5555(previous, 0x80);
    // Page loads are split by page number, the offset divided by the page size: two neighbouring
    // offsets on either side of a page boundary fall into two groups.
    return previous.offset / board::FlashChip::page_size != w.offset / board::FlashChip::page_size;
}

std::string seconds(uint64_t ns) {
    char s[32];
    // Six decimals show whole microseconds: 1500000000 ns becomes "1.500000 s".
    std::snprintf(s, sizeof s, "%.6f s", static_cast<double>(ns) / 1e9);
    return s;
}

}  // namespace

std::string dropped_while_busy_line(const board::FlashChip& flash) {
    const auto& dropped = flash.dropped_while_busy();
    std::string line = "dropped while busy: ";
    if (dropped.empty()) return line + "none";
    std::vector<Group> groups;
    for (size_t i = 0; i < dropped.size(); ++i) {
        // The first write has no predecessor to compare with, so it always opens a group. That
        // also makes groups.back() valid below.
        if (i == 0 || starts_group(dropped[i - 1], dropped[i])) {
            groups.push_back({dropped[i].command, 0, dropped[i].time_ns, dropped[i].pass, dropped[i].in_pass});
        }
        ++groups.back().writes;
    }
    line += std::to_string(dropped.size()) + (dropped.size() == 1 ? " write: " : " writes: ");
    for (size_t i = 0; i < groups.size(); ++i) {
        const Group& g = groups[i];
        line += (i ? ", " : "") + std::string(g.command ? "a command sequence (" : "a page load (") +
                std::to_string(g.writes) + (g.writes == 1 ? " write) " : " writes) ") + phase(g) + " at " +
                seconds(g.time_ns);
    }
    return line;
}

std::string flash_at_end_line(board::Machine& machine) {
    return "flash at the end: " + machine.flash().status(machine.now_ns()) + ", at " + seconds(machine.now_ns());
}

std::string flash_readings_line(const board::FlashChip& flash) {
    const auto chosen = board::readings_not_default(flash.config().readings);
    if (chosen.empty()) return "";
    std::string line = "flash readings: ";
    for (size_t i = 0; i < chosen.size(); ++i) line += (i ? ", " : "") + chosen[i];
    return line;
}

std::string kept_flash_at_end_line(bool protection_on, uint64_t now_ns) {
    return std::string("flash at the end: as the board folder keeps it, protection ") + (protection_on ? "on" : "off") +
           ", at " + seconds(now_ns);
}

std::string changed_outside_programming_line(board::Machine& machine) {
    const auto pages = machine.flash().pages_changed_outside_programming(machine.now_ns());
    std::string line = "flash changed outside programming: ";
    if (pages.empty()) return line + "none";
    for (size_t i = 0; i < pages.size(); ++i) {
        char page[24];
        std::snprintf(page, sizeof page, "%spage 0x%X", i ? ", " : "", pages[i]);
        line += page;
    }
    return line;
}

}  // namespace runner
