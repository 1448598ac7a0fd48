// What can be said about a new BIOS file before it is run: where the
// program puts it in the flash, which pages that changes against the
// owner's backup, and what looks wrong with it for a PC BIOS. These are
// warnings only: the program itself decides what it accepts.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/board/devices/flash_chip.h"

namespace rehearsal {

constexpr uint32_t flash_size = board::FlashChip::size;
constexpr uint32_t page_size = board::FlashChip::page_size;
constexpr uint32_t page_count = board::FlashChip::page_count;

// The program's own rule for a BIOS file: a multiple of 1 KB, at most the
// part, and not empty.
bool size_accepted(uint64_t size);
// "64 KB at 0x10000-0x1FFFF, 0xFF below", "128 KB at 0x00000-0x1FFFF".
std::string landing_text(uint64_t size);
// The 128 KB the flash holds once the file is installed: the file at the
// top, 0xFF below; nullopt for a size the program refuses.
std::optional<std::vector<uint8_t>> installed_image(const std::vector<uint8_t>& file);

struct PageRange {
    uint32_t first = 0, last = 0;
};
struct Change {
    uint32_t pages = 0;  // of the 1024
    uint32_t bytes = 0;
    std::vector<PageRange> ranges;  // in order, apart
};
Change change_between(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after);
// "512 of 1024 pages (pages 0-511, 0x00000-0x0FFFF), 65000 bytes",
// "33 of 1024 pages, in 3 ranges (pages 256-284, 512, 700-702), 4000 bytes",
// "none of the 1024 pages".
std::string change_text(const Change& change);
// "256-284, 512, 700-702"; past `most` ranges the first ones, an ellipsis
// and the last one.
std::string ranges_text(const std::vector<PageRange>& ranges, size_t most = 12);

struct Warning {
    const char* title;                   // "no jump at the reset vector"
    std::string text;                    // what this file does, and the fact it goes against
    bool board_would_not_start = false;  // rather than may not, or should be looked at
};
// The backup is the owner's 128 KB flash image.
std::vector<Warning> plausibility_warnings(const std::vector<uint8_t>& file, const std::vector<uint8_t>& backup);

}  // namespace rehearsal
