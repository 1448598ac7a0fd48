// Text put into the report's SVG and HTML.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace rehearsal {

// Safe as XML or HTML text and as a quoted attribute.
std::string escaped(const std::string& text);
// The bytes as a data: URI holds them.
std::string base64(const std::vector<uint8_t>& bytes);

}  // namespace rehearsal
