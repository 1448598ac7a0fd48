// BIOS key codes (INT 16h 10h: scan code high, character low) by name, and
// the codes of typed characters on a US keyboard.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace board::keys {

constexpr uint16_t enter = 0x1C0D;
constexpr uint16_t keypad_enter = 0xE00D;
constexpr uint16_t escape = 0x011B;
constexpr uint16_t backspace = 0x0E08;
constexpr uint16_t tab = 0x0F09;
constexpr uint16_t space = 0x3920;
constexpr uint16_t up = 0x48E0;  // separate cursor block
constexpr uint16_t down = 0x50E0;
constexpr uint16_t left = 0x4BE0;
constexpr uint16_t right = 0x4DE0;
constexpr uint16_t home = 0x47E0;
constexpr uint16_t end = 0x4FE0;
constexpr uint16_t ctrl_home = 0x77E0;
constexpr uint16_t ctrl_end = 0x75E0;
constexpr uint16_t insert = 0x52E0;
constexpr uint16_t del = 0x53E0;
constexpr uint16_t keypad_up = 0x4800;  // Num Lock off
constexpr uint16_t keypad_down = 0x5000;
constexpr uint16_t keypad_left = 0x4B00;
constexpr uint16_t keypad_right = 0x4D00;
constexpr uint16_t keypad_home = 0x4700;
constexpr uint16_t keypad_end = 0x4F00;
constexpr uint16_t keypad_insert = 0x5200;
constexpr uint16_t keypad_delete = 0x5300;
constexpr uint16_t ctrl_c = 0x2E03;

// Key code of a printable ASCII character (0x20 to 0x7E), as typed.
std::optional<uint16_t> for_character(char c);
// Key code of a named key ("Enter", "Esc", "Up", "KpDown", "Ctrl-C"...),
// case-insensitive; nullopt when the name is unknown.
std::optional<uint16_t> for_name(const std::string& name);
// The names for_name knows, for messages.
std::string names();

constexpr bool is_insert(uint16_t code) { return code == insert || code == keypad_insert; }

}  // namespace board::keys
