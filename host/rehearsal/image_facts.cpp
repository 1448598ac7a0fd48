/*
 * Judges a new BIOS file by its bytes, on its own and against the backup, and puts the findings
 * into words. size_accepted is the gate: landing_text and installed_image ask it first, and the
 * checks that need the whole flash build on installed_image. plausibility_warnings runs the table
 * of checks, where each gives a text or nullopt for nothing to say. change_between compares two
 * full images page by page, and ranges_text and change_text word its result.
 */
#include "host/rehearsal/image_facts.h"

#include <algorithm>
#include <cstdio>

namespace rehearsal {
namespace {

constexpr uint32_t granularity = 1024;
constexpr uint32_t reset_window = 16;         // F000:FFF0 to the end of the flash
constexpr uint32_t boot_block_size = 0x2000;  // the top 8 KB
constexpr uint8_t far_jump = 0xEA, near_jump = 0xE9, short_jump = 0xEB;

// `digits` is the least width, filled with zeros: hex(0x280, 5) gives "0x00280", and a longer
// value is not cut.
std::string hex(uint32_t v, int digits) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%0*X", digits, v);
    return b;
}

// Whole kilobytes only when nothing is left over: 65536 gives "64 KB", 1500 gives "1500 bytes".
std::string kilobytes(uint64_t size) {
    if (size % granularity == 0) return std::to_string(size / granularity) + " KB";
    return std::to_string(size) + " bytes";
}

std::string bytes_shown(const uint8_t* bytes, size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X", bytes[i]);
        s += (i ? " " : "") + std::string(b);
    }
    return s;
}

using Check = std::optional<std::string> (*)(const std::vector<uint8_t>& file, const std::vector<uint8_t>& backup);

std::optional<std::string> refused_size(const std::vector<uint8_t>& file, const std::vector<uint8_t>&) {
    if (size_accepted(file.size())) return std::nullopt;
    // The order decides which reason is told: a file both too large and uneven is called too
    // large, and what reaches the last case can only be uneven.
    const std::string why = file.empty()               ? "it is empty"
                            : file.size() > flash_size ? "it is larger than the 131072 bytes of the part"
                                                       : "that is not a multiple of 1024";
    return "The file has " + std::to_string(file.size()) + " bytes, and " + why +
           ". The program takes a BIOS file of a multiple of 1024 bytes, at most 131072 and not empty; "
           "any other it answers with \"Not installed.  BIOS filesize is wrong.\" and writes nothing.";
}

std::optional<std::string> no_reset_jump(const std::vector<uint8_t>& file, const std::vector<uint8_t>&) {
    // A shorter file has no full window, and `last` would point before its data. The size rule is
    // not asked here, so a file of a refused size can get this warning too.
    if (file.size() < reset_window) return std::nullopt;
    const uint8_t* last = file.data() + file.size() - reset_window;
    // Looks at all 16 bytes, not just the first: one with the value of a jump opcode counts
    // wherever it stands.
    const bool jump = std::any_of(last, last + reset_window,
                                  [](uint8_t b) { return b == far_jump || b == near_jump || b == short_jump; });
    if (jump) return std::nullopt;
    return "The last 16 bytes of the file (" + bytes_shown(last, reset_window) +
           ") hold no jump. After a reset the processor starts at F000:FFF0, physical 0xFFFFFFF0, which is "
           "where the file's last 16 bytes land; a PC BIOS puts a jump to its start-up code there: a far jump "
           "(opcode 0xEA), or a near or short one (0xE9, 0xEB). A board with this file would not start.";
}

std::optional<std::string> same_as_flash(const std::vector<uint8_t>& file, const std::vector<uint8_t>& backup) {
    const auto image = installed_image(file);
    // The vectors are compared by length as well as content, so a refused file or a backup of
    // another size gives no warning here.
    if (!image || *image != backup) return std::nullopt;
    return "Placed as the program places it, the file is byte for byte what the flash holds already. "
           "The program writes all 1024 pages whatever they hold, so the Upload changes nothing and still "
           "puts the board at risk for the time below.";
}

std::optional<std::string> boot_block_differs(const std::vector<uint8_t>& file, const std::vector<uint8_t>& backup) {
    const auto image = installed_image(file);
    if (!image) return std::nullopt;
    // 0x20000 - 0x2000 = 0x1E000, so the loop covers 0x1E000 to 0x1FFFF. It indexes the backup
    // unchecked, which must therefore hold the full 128 KB.
    const uint32_t from = flash_size - boot_block_size;
    uint32_t differ = 0;
    for (uint32_t i = from; i < flash_size; ++i) differ += (*image)[i] != backup[i];
    if (differ == 0) return std::nullopt;
    return "The file changes " + std::to_string(differ) + " of the 8192 bytes at the top of the flash (" +
           hex(from, 5) + "-" + hex(flash_size - 1, 5) +
           "). On many boards of this kind that is the boot block: the code that can start a board whose "
           "BIOS is damaged, and bring a BIOS back from a floppy. A wrong boot block takes that way back "
           "away too; make sure the new one is meant for this board.";
}

// Below a file smaller than the part the program writes 0xFF: what the
// backup held there is lost, and on many boards that is the rest of the
// BIOS.
std::optional<std::string> erases_backup(const std::vector<uint8_t>& file, const std::vector<uint8_t>& backup) {
    // A file as large as the part leaves nothing below it, and `below - 1` in the text would wrap
    // round.
    if (!size_accepted(file.size()) || file.size() == flash_size) return std::nullopt;
    const auto below = static_cast<uint32_t>(flash_size - file.size());
    const std::vector<uint8_t> blank(flash_size, 0xFF);
    // Only the part below the file is taken from the backup; the rest is 0xFF in both vectors, so
    // change_between counts just what would be lost. With a 64 KB file `below` is 65536, and only
    // pages 0 to 511 can differ.
    std::vector<uint8_t> lower = blank;
    std::copy(backup.begin(), backup.begin() + below, lower.begin());
    const Change lost = change_between(lower, blank);
    if (lost.bytes == 0) return std::nullopt;
    return "The file has " + kilobytes(file.size()) + ": the program puts it at the top and writes 0xFF over the " +
           kilobytes(below) + " below it (" + hex(0, 5) + "-" + hex(below - 1, 5) + "), where your backup holds " +
           std::to_string(lost.bytes) + " bytes that are not 0xFF, in " + std::to_string(lost.pages) + " of its " +
           std::to_string(below / page_size) + " pages there (pages " + ranges_text(lost.ranges) +
           "). On many boards of this kind that part holds the rest of the BIOS, which the board would lose; "
           "make sure the new file is the whole BIOS for this board, or rehearse the 128 KB image it comes as.";
}

struct WarningRow {
    const char* title;
    Check check;
    bool board_would_not_start = false;
};

// The order here is the order of the warnings. A check must cope with a file of any size, as the
// later rows run even when the first has refused it.
constexpr WarningRow warning_rows[] = {
    {"a size the program refuses", refused_size},
    {"no jump at the reset vector", no_reset_jump, true},
    {"bytes of the backup erased below the file", erases_backup},
    {"the same as the flash already", same_as_flash},
    {"the top 8 KB differ from the backup", boot_block_differs},
};

}  // namespace

bool size_accepted(uint64_t size) { return size != 0 && size % granularity == 0 && size <= flash_size; }

std::string landing_text(uint64_t size) {
    if (!size_accepted(size)) return "nowhere: the program refuses a file of " + std::to_string(size) + " bytes";
    // The file ends where the flash ends: 96 KB, 98304 bytes, starts at 131072 - 98304 = 0x08000.
    const auto first = static_cast<uint32_t>(flash_size - size);
    std::string s = kilobytes(size) + " at " + hex(first, 5) + "-" + hex(flash_size - 1, 5);
    return first == 0 ? s : s + ", 0xFF below";
}

std::optional<std::vector<uint8_t>> installed_image(const std::vector<uint8_t>& file) {
    if (!size_accepted(file.size())) return std::nullopt;
    // The filling comes first, so that the file ends at the top; for a full-size file it is empty.
    std::vector<uint8_t> image(flash_size - file.size(), 0xFF);
    image.insert(image.end(), file.begin(), file.end());
    return image;
}

// Both vectors must hold the whole flash: at() throws on a shorter one, and bytes past the last
// page are not looked at.
Change change_between(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
    Change c;
    for (uint32_t page = 0; page < page_count; ++page) {
        uint32_t differ = 0;
        for (uint32_t i = page * page_size; i < (page + 1) * page_size; ++i) differ += before.at(i) != after.at(i);
        if (differ == 0) continue;
        // A page joins the last range only if it follows directly: pages 3, 4 and 7 give the
        // ranges 3-4 and 7.
        if (c.ranges.empty() || c.ranges.back().last + 1 != page) {
            c.ranges.push_back({page, page});
        } else {
            c.ranges.back().last = page;
        }
        ++c.pages;
        c.bytes += differ;
    }
    return c;
}

std::string ranges_text(const std::vector<PageRange>& ranges, size_t most) {
    auto one = [](const PageRange& r) {
        return r.first == r.last ? std::to_string(r.first) : std::to_string(r.first) + "-" + std::to_string(r.last);
    };
    const bool cut = ranges.size() > most;
    // One place is kept for the last range: with `most` at 12, 13 ranges show the first 11, the
    // ellipsis and the 13th. `most` has to be 2 or more for the text to begin with a range.
    const size_t shown = cut ? most - 1 : ranges.size();
    std::string s;
    for (size_t i = 0; i < shown; ++i) s += (i ? ", " : "") + one(ranges[i]);
    if (cut) s += ", ..., " + one(ranges.back());
    return s;
}

std::string change_text(const Change& c) {
    if (c.pages == 0) return "none of the 1024 pages";
    std::string where = (c.pages == 1 ? "page " : "pages ") + ranges_text(c.ranges);
    // Addresses are given only for a single range. Page 5 alone is 5 * 128 = 0x00280 to 0x002FF;
    // the end is the last byte, not the one after it.
    if (c.ranges.size() == 1) {
        where += ", " + hex(c.ranges[0].first * page_size, 5) + "-" + hex((c.ranges[0].last + 1) * page_size - 1, 5);
    }
    const std::string apart = c.ranges.size() == 1 ? "" : ", in " + std::to_string(c.ranges.size()) + " ranges";
    return std::to_string(c.pages) + " of 1024 pages" + apart + " (" + where + "), " + std::to_string(c.bytes) +
           (c.bytes == 1 ? " byte" : " bytes");
}

std::vector<Warning> plausibility_warnings(const std::vector<uint8_t>& file, const std::vector<uint8_t>& backup) {
    std::vector<Warning> warnings;
    for (const auto& row : warning_rows) {
        // A refused file has no installed image, so only the checks of size and reset jump can add
        // a warning for it.
        if (auto text = row.check(file, backup))
            warnings.push_back({row.title, std::move(*text), row.board_would_not_start});
    }
    return warnings;
}

}  // namespace rehearsal
