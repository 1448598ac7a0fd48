/*
 * Turns the board's state into the text of its state file and back, and words what a run left on
 * the flash. BoardState::text and BoardState::parse mirror each other, so a field added to one
 * needs its name and words in the other. count_pages sorts the flash's pages against the two
 * recorded images, and describe and worth_telling take those counts, or null where no images were
 * kept. Nothing here touches a file; BoardFolder reads and writes the bytes.
 */
#include "host/runner/folder/board_state.h"

#include <algorithm>
#include <sstream>

#include "host/runner/folder/files.h"

namespace runner {
namespace {

constexpr size_t pages = board::FlashChip::page_count;
constexpr const char* hex_digits = "0123456789abcdef";

const char* yes_no(bool v) { return v ? "yes" : "no"; }

constexpr size_t pages_per_digit = 4;

// The lowest page is the digit's high bit, so the text reads in page order: pages 0 and 3 set, 1
// and 2 clear, give 1001, the digit 9. pages_from_hex undoes this with the same 3 - b shift.
char digit_of(const PageSet& set, size_t first) {
    const int v = set[first] << 3 | set[first + 1] << 2 | set[first + 2] << 1 | static_cast<int>(set[first + 3]);
    return hex_digits[v];
}

std::string pages_hex(const PageSet& set) {
    std::string s;
    for (size_t i = 0; i < pages; i += pages_per_digit) s += digit_of(set, i);
    return s;
}

// Takes just the form pages_hex writes: full length, lowercase. A bad digit leaves the set partly
// filled, which does no harm because parse then throws the whole state away.
bool pages_from_hex(const std::string& s, PageSet& set) {
    if (s.size() != pages / pages_per_digit) return false;
    for (size_t d = 0; d < s.size(); ++d) {
        const std::string digits = hex_digits;
        const size_t v = digits.find(s[d]);
        if (v == std::string::npos) return false;
        for (size_t b = 0; b < pages_per_digit; ++b) set[d * pages_per_digit + b] = (v >> (3 - b) & 1) != 0;
    }
    return true;
}

// One of two words, or nothing.
bool choice(const std::string& value, const char* yes, const char* no, bool& out) {
    if (value != yes && value != no) return false;
    out = value == yes;
    return true;
}

bool whole_number(const std::string& value, int& out) {
    // Digits alone, four at most, keep stoi from throwing or overflowing; a sign or a space is
    // refused.
    if (value.empty() || value.size() > 4 || value.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::stoi(value);
    return true;
}

bool set_field(BoardState& s, const std::string& name, const std::string& value) {
    if (name == "protection") return choice(value, "on", "off", s.protection_on);
    if (name == "run") return choice(value, "running", "ended", s.running);
    if (name == "pass") return choice(value, "open", "closed", s.pass_open);
    if (name == "written") return choice(value, "yes", "no", s.written);
    if (name == "images") return choice(value, "kept", "none", s.images);
    if (name == "passes") return whole_number(value, s.passes);
    if (name == "pages") return pages_from_hex(value, s.new_pages);
    if (name == "pass pages") return pages_from_hex(value, s.pass_pages);
    // The one free-text field, so it must hold no newline: parse would take the rest for a line of
    // its own.
    if (name != "how") return false;
    s.how = value;
    return true;
}

}  // namespace

std::string BoardState::text() const {
    return std::string("protection: ") + (protection_on ? "on" : "off") + "\nrun: " + (running ? "running" : "ended") +
           "\nhow: " + how + "\npass: " + (pass_open ? "open" : "closed") + "\nwritten: " + yes_no(written) +
           "\nimages: " + (images ? "kept" : "none") + "\npasses: " + std::to_string(passes) +
           "\npages: " + pages_hex(new_pages) + "\npass pages: " + pages_hex(pass_pages) + "\n";
}

// A field with no line keeps its default, and of two lines for one field the later wins. An
// unknown name, a bad value or an empty line throws.
BoardState BoardState::parse(const std::string& text, const std::string& file) {
    BoardState s;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // The first ": " splits the line, so a later one stays in the value, and "how: " with
        // nothing after it gives an empty value.
        const size_t colon = line.find(": ");
        if (colon == std::string::npos || !set_field(s, line.substr(0, colon), line.substr(colon + 2))) {
            throw FileError("the board's state file " + file + " has a line t29board did not write: '" + line + "'");
        }
    }
    return s;
}

// All three vectors must hold the full flash, as nothing here checks their sizes.
PageCounts count_pages(const std::vector<uint8_t>& flash, const std::vector<uint8_t>& old_image,
                       const std::vector<uint8_t>& new_image, const PageSet& new_pages) {
    constexpr size_t page_size = board::FlashChip::page_size;
    PageCounts c;
    for (size_t p = 0; p < pages; ++p) {
        const auto at = static_cast<std::ptrdiff_t>(p * page_size);
        const auto page = flash.begin() + at;
        const bool as_old = std::equal(page, page + page_size, old_image.begin() + at);
        // The new image starts as a copy of the old flash, so equal bytes prove nothing for a page
        // the first pass never programmed; new_pages tells which it did.
        const bool as_new = new_pages[p] && std::equal(page, page + page_size, new_image.begin() + at);
        c.all_old = c.all_old && as_old;
        c.all_new = c.all_new && as_new;
        if (as_new && as_old) {
            ++c.shared;
        } else if (as_new) {
            ++c.new_image;
        } else if (as_old) {
            // Tested before erased: a page of FFh that the old image also holds blank counts as
            // old.
            ++c.old_image;
        } else if (std::all_of(page, page + page_size, [](uint8_t b) { return b == 0xFF; })) {
            ++c.erased;
        } else {
            ++c.neither;
        }
    }
    return c;
}

namespace {

// "flash: neither image; pages: 335 new, 64 shared, 625 old": what the
// pages hold, the groups there are.
std::string content_line(const PageCounts& c) {
    struct Group {
        size_t count;
        const char* name;
    };
    const Group groups[] = {{c.new_image, " new"},
                            {c.shared, " shared"},
                            {c.old_image, " old"},
                            {c.erased, " erased"},
                            {c.neither, " neither"}};
    // When both images match the whole flash, it is called the new one.
    std::string line = c.all_new   ? "flash: the new image, whole; pages: "
                       : c.all_old ? "flash: the old image, whole; pages: "
                                   : "flash: neither image; pages: ";
    bool first = true;
    for (const Group& g : groups) {
        if (g.count == 0) continue;
        line += (first ? "" : ", ") + std::to_string(g.count) + g.name;
        first = false;
    }
    return line;
}

// The Upload's first pass writes the new image; those after it are its
// restores.
std::string pass_name(int pass) {
    if (pass <= 1) return "the new image's pass";
    return "restore " + std::to_string(pass - 1) + ", after the new image's pass";
}

// "pages 0 to 398 of 1024 written in the new image's pass": how far the
// latest pass got, in the order the program writes its pages where it
// kept to it.
std::string progress_line(const BoardState& s) {
    const size_t written = s.pass_pages.count();
    const std::string in = " of 1024 written in " + pass_name(s.passes);
    if (written == 0) return "no page" + in;
    size_t last = pages - 1;
    while (!s.pass_pages[last]) --last;
    if (written == 1 && last == 0) return "page 0" + in;
    // The count equals last + 1 just when no page below the last is missing. Pages 0, 1 and 5 give
    // 3 against 6, and so "3 pages, the last page 5".
    if (written == last + 1) return "pages 0 to " + std::to_string(last) + in;
    return std::to_string(written) + " pages, the last page " + std::to_string(last) + "," + in;
}

}  // namespace

std::vector<std::string> describe(const BoardState& s, const PageCounts* counts, const std::string& subject) {
    // The state says running from the start until run_ended writes otherwise, so a state still
    // running means the run never got that far.
    std::string line = subject + " " + (s.running ? std::string("was killed") : s.how);
    if (s.written) line += s.pass_open ? " while writing the flash" : " after writing the flash";
    std::vector<std::string> lines = {line + ", protection " + (s.protection_on ? "on" : "off")};
    if (!counts) return lines;
    if (s.passes > 0) lines.push_back(progress_line(s));
    lines.push_back(content_line(*counts));
    return lines;
}

bool worth_telling(const BoardState& s, const PageCounts* counts) {
    // Without images there is nothing to compare, and that alone is no reason to tell.
    const bool whole_image = counts == nullptr || counts->all_old || counts->all_new;
    return s.running || s.how.rfind("was stopped", 0) == 0 || s.how == folder_error_how || s.how == halt_how ||
           s.pass_open || !s.protection_on || !whole_image;
}

}  // namespace runner
