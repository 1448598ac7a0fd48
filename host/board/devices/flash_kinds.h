// The kinds of 29C010-class part the board can carry, each a row of the
// table in flash_kinds.cpp with its data sheet's figures.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace board {

// Manufacturer/device 1F/D5 (AT29C010A), 1F/35 (AT29LV010A), BF/07
// (SST29EE010), DA/C1 (W29EE011), and a part none of those. Each is the
// index of its row in the table of kinds.
enum class ChipKind { atmel_d5, atmel_35, sst_07, winbond_c1, unknown, count };

// What happens to the bytes of a page that a load did not fill (kept: only
// under a reading of the Atmel sheets' "indeterminate").
enum class UnloadedBytes { erased, indeterminate, kept };
// What a byte for another page does to a load in progress.
enum class OtherPageByte { ends_load, moves_load };

// One row of the table of kinds; a field a row leaves out is a part that
// does not do it.
struct ChipTraits {
    ChipKind kind;
    const char* part;
    uint8_t manufacturer = 0xFF;
    uint8_t device = 0xFF;
    bool three_write_id = false;  // answers AA/55/90
    bool six_write_id = false;    // answers AA/55/80/AA/55/60
    bool writable = false;        // a page-write part of the class the program serves
    // The data sheet's time allowed between two bytes of a load. Not
    // modelled as such: a load ends load_timeout_us after its last byte,
    // which a writer that keeps to this figure never reaches.
    uint32_t byte_load_datasheet_us = 0;
    uint32_t load_timeout_us = 0;
    uint32_t write_cycle_us = 0;
    UnloadedBytes unloaded = UnloadedBytes::erased;
    OtherPageByte other_page = OtherPageByte::ends_load;
    bool refused_write_cycles = false;  // a write refused by SDP still runs a write cycle
};

constexpr size_t chip_kind_count = static_cast<size_t>(ChipKind::count);
const std::array<ChipTraits, chip_kind_count>& chip_table();
const ChipTraits& chip_traits(ChipKind kind);
// The kinds of the class the program serves (the writable rows), in the
// table's order: what tests, campaigns and measurements go through.
std::vector<ChipKind> page_write_kinds();

}  // namespace board
