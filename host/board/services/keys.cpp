/*
 * Gives the BIOS code of a key, with the scan code in the high byte and the character in the low
 * byte. Characters are looked up in a US layout and named keys in a table of their own; both
 * lookups return nothing for an unknown input.
 */
#include "host/board/services/keys.h"

#include <cctype>
#include <cstring>

namespace board::keys {
namespace {

struct Named {
    const char* name;
    uint16_t code;
};

constexpr Named named_keys[] = {
    {"Enter", enter},
    {"KpEnter", keypad_enter},
    {"Esc", escape},
    {"Backspace", backspace},
    {"Tab", tab},
    {"Space", space},
    {"Up", up},
    {"Down", down},
    {"Left", left},
    {"Right", right},
    {"Home", home},
    {"End", end},
    {"CtrlHome", ctrl_home},
    {"CtrlEnd", ctrl_end},
    {"Insert", insert},
    {"Delete", del},
    {"KpUp", keypad_up},
    {"KpDown", keypad_down},
    {"KpLeft", keypad_left},
    {"KpRight", keypad_right},
    {"KpHome", keypad_home},
    {"KpEnd", keypad_end},
    {"KpInsert", keypad_insert},
    {"KpDelete", keypad_delete},
    {"CtrlC", ctrl_c},
    {"F1", 0x3B00},
    {"AltY", 0x1500},
    {"CtrlY", 0x1519},
    {"Kp2", 0x5032},
};

// Scan codes of the US layout for the characters 0x20 to 0x7E.
constexpr const char* unshifted = "1234567890-=qwertyuiop[]asdfghjkl;'`\\zxcvbnm,./";
// Both strings share one index with scans: 'a' and 'A' are at 24, where scans holds 0x1E, giving
// 0x1E61 and 0x1E41. A character moved in one string must move in all three.
constexpr const char* shifted = "!@#$%^&*()_+QWERTYUIOP{}ASDFGHJKL:\"~|ZXCVBNM<>?";
constexpr uint8_t scans[] = {0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D,
                             0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B,
                             0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29,
                             0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35};
static_assert(sizeof(scans) == 47, "one scan code per character of the layout");

bool same_name(const char* a, const std::string& b) {
    // Equal lengths keep the index i valid in both strings below.
    if (std::strlen(a) != b.size()) return false;
    for (size_t i = 0; i < b.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

std::optional<uint16_t> for_character(char c) {
    if (c == ' ') return space;
    for (const char* row : {unshifted, shifted}) {
        // For a NUL, strchr finds the terminator at index 47, just past the scan table, so NUL is
        // turned away here.
        if (const char* p = std::strchr(row, c); p != nullptr && c != '\0') {
            return static_cast<uint16_t>(scans[p - row] << 8 | static_cast<uint8_t>(c));
        }
    }
    return std::nullopt;
}

std::optional<uint16_t> for_name(const std::string& name) {
    for (const auto& k : named_keys) {
        if (same_name(k.name, name)) return k.code;
    }
    return std::nullopt;
}

std::string names() {
    // Table order with one space between names: "Enter KpEnter Esc" and so on.
    std::string s;
    for (const auto& k : named_keys) s += (s.empty() ? "" : " ") + std::string(k.name);
    return s;
}

}  // namespace board::keys
