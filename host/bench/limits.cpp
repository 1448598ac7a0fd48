#include "host/bench/limits.h"

#include "host/board/machine.h"

namespace bench {
namespace {

constexpr uint64_t image_bytes = board::FlashChip::size;
// An upload writes every page, and before them the six-write command that
// lifts the protection, which opens a load of its own: page 0 written
// erased. The three-write prefix that puts the protection back opens the
// last page's load.
constexpr uint64_t unprotect_bytes = 6;
constexpr uint64_t protect_bytes = 3;
constexpr uint64_t upload_bytes = unprotect_bytes + board::FlashChip::page_size + image_bytes + protect_bytes;
constexpr uint64_t upload_write_cycles = board::FlashChip::page_count + 1;
// The image is read back with writes open, then once more with them shut.
constexpr uint64_t upload_reads = 2;

double seconds(uint64_t ns) { return static_cast<double>(ns) / 1e9; }

uint64_t read_image_ns() { return image_bytes * board::Machine::isa_flash_byte_ns; }

}  // namespace

double physical_limit_s(Operation operation, const board::ChipTraits& chip) {
    switch (operation) {
        case Operation::backup:
        case Operation::verify: return seconds(read_image_ns());
        case Operation::upload: {
            const uint64_t page_us = uint64_t{chip.load_timeout_us} + chip.write_cycle_us;
            const uint64_t write_ns = upload_bytes * board::Machine::isa_flash_byte_ns;
            return seconds(write_ns + upload_write_cycles * page_us * 1000 + upload_reads * read_image_ns());
        }
    }
    return 0;
}

}  // namespace bench
