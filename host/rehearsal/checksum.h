// What ties a file the owner carries to the one rehearsed: its SHA-256, as
// `sha256sum` prints it on any machine.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace rehearsal {

// 64 lower-case hex digits.
std::string sha256_hex(const std::vector<uint8_t>& bytes);

}  // namespace rehearsal
