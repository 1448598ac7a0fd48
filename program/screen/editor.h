// The one-line file name editor on row 17, with its scrolling window.
#pragma once
#include <stdint.h>

constexpr uint16_t name_capacity = 80;  // 79 characters and the NUL

enum class EditOutcome : uint8_t { accepted, abandoned };

// Edits `name` (NUL-terminated, `capacity` bytes with the NUL) until Enter
// or Esc. The buffer keeps every edit either way.
EditOutcome edit_line(char* name, uint8_t capacity);

// True with a non-empty name left with Enter. False leaves row 17 as the
// editor had it: the menu puts its own line back when the action returns.
bool input_file_name(char* name);
