#include "runner/folder/board_state.h"

#include <algorithm>
#include <sstream>

#include "runner/folder/files.h"

namespace runner {
namespace {

constexpr size_t pages = board::FlashChip::page_count;
constexpr const char* hex_digits = "0123456789abcdef";

const char* yes_no(bool v) { return v ? "yes" : "no"; }

constexpr size_t pages_per_digit = 4;

char digit_of(const PageSet& set, size_t first) {
    const int v = set[first] << 3 | set[first + 1] << 2 | set[first + 2] << 1 | static_cast<int>(set[first + 3]);
    return hex_digits[v];
}

std::string pages_hex(const PageSet& set) {
    std::string s;
    for (size_t i = 0; i < pages; i += pages_per_digit) s += digit_of(set, i);
    return s;
}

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

bool set_field(BoardState& s, const std::string& name, const std::string& value) {
    if (name == "protection") return choice(value, "on", "off", s.protection_on);
    if (name == "run") return choice(value, "running", "ended", s.running);
    if (name == "pass") return choice(value, "open", "closed", s.pass_open);
    if (name == "written") return choice(value, "yes", "no", s.written);
    if (name == "images") return choice(value, "kept", "none", s.images);
    if (name == "pages") return pages_from_hex(value, s.new_pages);
    if (name != "how") return false;
    s.how = value;
    return true;
}

}  // namespace

std::string BoardState::text() const {
    return std::string("protection: ") + (protection_on ? "on" : "off") + "\nrun: " + (running ? "running" : "ended") +
           "\nhow: " + how + "\npass: " + (pass_open ? "open" : "closed") + "\nwritten: " + yes_no(written) +
           "\nimages: " + (images ? "kept" : "none") + "\npages: " + pages_hex(new_pages) + "\n";
}

char BoardState::pages_digit(size_t page) const {
    return digit_of(new_pages, page / pages_per_digit * pages_per_digit);
}

size_t BoardState::pages_digit_offset(size_t text_size, size_t page) {
    return text_size - 1 - pages / pages_per_digit + page / pages_per_digit;
}

BoardState BoardState::parse(const std::string& text, const std::string& file) {
    BoardState s;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(": ");
        if (colon == std::string::npos || !set_field(s, line.substr(0, colon), line.substr(colon + 2))) {
            throw FileError("the board's state file " + file + " has a line t29board did not write: '" + line + "'");
        }
    }
    return s;
}

PageCounts count_pages(const std::vector<uint8_t>& flash, const std::vector<uint8_t>& old_image,
                       const std::vector<uint8_t>& new_image, const PageSet& new_pages) {
    constexpr size_t page_size = board::FlashChip::page_size;
    PageCounts c;
    for (size_t p = 0; p < pages; ++p) {
        const auto at = static_cast<std::ptrdiff_t>(p * page_size);
        const auto page = flash.begin() + at;
        const bool as_old = std::equal(page, page + page_size, old_image.begin() + at);
        const bool as_new = new_pages[p] && std::equal(page, page + page_size, new_image.begin() + at);
        c.all_old = c.all_old && as_old;
        c.all_new = c.all_new && as_new;
        if (as_new) {
            ++c.new_image;
        } else if (as_old) {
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

// "flash pages: 812 of the new image, 211 of the old, 1 erased": the
// groups there are, the first naming the image.
std::string pages_line(const PageCounts& c) {
    struct Group {
        size_t count;
        const char* first;
        const char* later;
    };
    const Group groups[] = {{c.new_image, " of the new image", " of the new"},
                            {c.old_image, " of the old image", " of the old"},
                            {c.erased, " erased", " erased"},
                            {c.neither, " of neither image", " of neither"}};
    std::string line = "flash pages: ";
    bool first = true;
    for (const Group& g : groups) {
        if (g.count == 0) continue;
        line += (first ? "" : ", ") + std::to_string(g.count) + (first ? g.first : g.later);
        first = false;
    }
    return line;
}

}  // namespace

std::vector<std::string> describe(const BoardState& s, const PageCounts* counts, const std::string& subject) {
    std::string line = subject + " " + (s.running ? std::string("was killed") : s.how);
    if (s.written) line += s.pass_open ? " while writing the flash" : " after writing the flash";
    std::vector<std::string> lines = {line + ", protection " + (s.protection_on ? "on" : "off")};
    if (counts) lines.push_back(pages_line(*counts));
    return lines;
}

bool worth_telling(const BoardState& s, const PageCounts* counts) {
    const bool whole_image = counts == nullptr || counts->all_old || counts->all_new;
    return s.running || s.how.rfind("was stopped", 0) == 0 || s.pass_open || !s.protection_on || !whole_image;
}

}  // namespace runner
