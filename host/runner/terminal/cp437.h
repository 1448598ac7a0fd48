// Code page 437, the character set of the text screen, as Unicode.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace runner::cp437 {

// The glyph of a screen byte; 0x00 shows as a blank, as on the screen.
char32_t to_unicode(uint8_t byte);
// One code point, as UTF-8, at the end of `s` (the screen's glyphs are all
// in the Basic Multilingual Plane).
void append_utf8(std::string& s, char32_t c);
// A row of screen bytes as UTF-8.
std::string to_utf8(const std::string& bytes);
// The screen byte that shows `glyph`, for reading printed screens back.
std::optional<uint8_t> from_unicode(char32_t glyph);

}  // namespace runner::cp437
