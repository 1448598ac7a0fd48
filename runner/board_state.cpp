#include "runner/board_state.h"

#include <sstream>

#include "runner/files.h"

namespace runner {
namespace {

constexpr size_t pages = board::FlashChip::page_count;
constexpr const char* hex_digits = "0123456789abcdef";

const char* yes_no(bool v) { return v ? "yes" : "no"; }

constexpr size_t pages_per_digit = 4;

char digit_of(const std::bitset<pages>& set, size_t first) {
    const int v = set[first] << 3 | set[first + 1] << 2 | set[first + 2] << 1 | static_cast<int>(set[first + 3]);
    return hex_digits[v];
}

std::string pages_hex(const std::bitset<pages>& set) {
    std::string s;
    for (size_t i = 0; i < pages; i += pages_per_digit) s += digit_of(set, i);
    return s;
}

bool pages_from_hex(const std::string& s, std::bitset<pages>& set) {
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
    if (name == "pages") return pages_from_hex(value, s.pass_pages);
    if (name != "how") return false;
    s.how = value;
    return true;
}

}  // namespace

std::string BoardState::text() const {
    return std::string("protection: ") + (protection_on ? "on" : "off") + "\nrun: " + (running ? "running" : "ended") +
           "\nhow: " + how + "\npass: " + (pass_open ? "open" : "closed") + "\nwritten: " + yes_no(written) +
           "\npages: " + pages_hex(pass_pages) + "\n";
}

char BoardState::pages_digit(size_t page) const {
    return digit_of(pass_pages, page / pages_per_digit * pages_per_digit);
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

std::string describe(const BoardState& s, const std::string& subject) {
    std::string line = subject + " " + (s.running ? std::string("was killed") : s.how);
    if (s.pass_open) {
        const size_t fresh = s.pass_pages.count();
        line += s.written ? " while the flash was being written: " : ", the flash still part-written: ";
        line += std::to_string(fresh) + (fresh == 1 ? " page" : " pages") + " of the new image, " +
                std::to_string(pages - fresh) + " of the old";
    } else {
        line += ", the flash at rest";
    }
    return line + ", protection " + (s.protection_on ? "on" : "off");
}

bool worth_telling(const BoardState& s) {
    return s.running || s.how.rfind("was stopped", 0) == 0 || s.pass_open || !s.protection_on;
}

}  // namespace runner
