// How the board's DOS maps a name as a program passes it (drive, backslashes,
// either case) onto the host folder that stands for the current drive and
// directory. Nothing outside that folder is ever reached.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace board::dos_names {

enum class Outcome {
    mapped,     // `path` is inside the folder (it may not exist yet)
    no_medium,  // the drive exists but holds no medium: a critical error
    refused,    // `error` is the DOS error code
};

struct Mapped {
    Outcome outcome = Outcome::refused;
    uint16_t error = 0;
    uint8_t drive = 0;  // 0 = A:
    std::filesystem::path path;
    bool exists = false;
    bool is_directory = false;
};

struct Drives {
    char current = 'C';
    std::string without_medium = "AB";
};

// `root` must be the canonical path of the folder.
Mapped map(const std::string& name, const std::filesystem::path& root, const Drives& drives);

}  // namespace board::dos_names
