#include "host/board/devices/flash_kinds.h"

namespace board {

namespace {

// Figures from the data sheets:
// - AT29C010A / AT29LV010A: sector (page) write cycle 10 ms / 20 ms maximum;
//   a byte must follow the previous one within tBLC = 150 us or the load
//   ends; bytes not loaded are "indeterminate"; with SDP on, a write without
//   the prefix "will start the internal write timers" and programs nothing.
// - SST29EE010: page-write cycle 5 ms typical; the internal cycle erases
//   the page before it programs it, so bytes not loaded read 0xFF; "the
//   page to be loaded is determined by the page address of the last byte
//   loaded"; both identification entries. Its byte-load figures were not at
//   hand: the Winbond ones stand in, the nearest kind of part.
// - W29EE011: TBLC 200 us, the load ends 300 us (TBLCO) after the last
//   byte; "any byte that is not loaded will be erased to FFh"; all bytes of
//   a load must have the same page address; only the six-write entry. Page
//   cycle 10 ms maximum, no typical figure: 5 ms taken, like the SST part.
// None of the four says what a part does with an entry it does not know (the
// Atmel parts the six-write one, the Winbond part the three-write one): its
// bytes are taken as ordinary writes, page loads while the protection is
// off, which is the worse case.
constexpr std::array<ChipTraits, chip_kind_count> table = {{
    {.kind = ChipKind::atmel_d5,
     .part = "AT29C010A",
     .manufacturer = 0x1F,
     .device = 0xD5,
     .three_write_id = true,
     .writable = true,
     .byte_load_datasheet_us = 150,
     .load_timeout_us = 150,
     .write_cycle_us = 10'000,
     .unloaded = UnloadedBytes::indeterminate,
     .refused_write_cycles = true},
    {.kind = ChipKind::atmel_35,
     .part = "AT29LV010A",
     .manufacturer = 0x1F,
     .device = 0x35,
     .three_write_id = true,
     .writable = true,
     .byte_load_datasheet_us = 150,
     .load_timeout_us = 150,
     .write_cycle_us = 20'000,
     .unloaded = UnloadedBytes::indeterminate,
     .refused_write_cycles = true},
    {.kind = ChipKind::sst_07,
     .part = "SST29EE010",
     .manufacturer = 0xBF,
     .device = 0x07,
     .three_write_id = true,
     .six_write_id = true,
     .writable = true,
     .byte_load_datasheet_us = 200,
     .load_timeout_us = 300,
     .write_cycle_us = 5'000,
     .other_page = OtherPageByte::moves_load},
    {.kind = ChipKind::winbond_c1,
     .part = "W29EE011",
     .manufacturer = 0xDA,
     .device = 0xC1,
     .six_write_id = true,
     .writable = true,
     .byte_load_datasheet_us = 200,
     .load_timeout_us = 300,
     .write_cycle_us = 5'000},
    // A part of some other class: it knows no command and cannot be written.
    {.kind = ChipKind::unknown, .part = "unknown part"},
}};

constexpr bool rows_in_kind_order() {
    for (size_t i = 0; i < table.size(); ++i) {
        if (static_cast<size_t>(table[i].kind) != i) return false;
    }
    return true;
}
static_assert(rows_in_kind_order(), "each kind is the index of its row");

constexpr bool writable_rows_complete() {
    for (const ChipTraits& t : table) {
        const bool identifies = t.three_write_id || t.six_write_id;
        if (t.writable && (!identifies || t.write_cycle_us == 0 || t.load_timeout_us == 0)) return false;
        if (t.writable && t.byte_load_datasheet_us > t.load_timeout_us) return false;
    }
    return true;
}
static_assert(writable_rows_complete(),
              "a writable part identifies itself, has a write cycle, and a load that outlasts its byte window");

}  // namespace

const std::array<ChipTraits, chip_kind_count>& chip_table() { return table; }

const ChipTraits& chip_traits(ChipKind kind) { return table.at(static_cast<size_t>(kind)); }

std::vector<ChipKind> page_write_kinds() {
    std::vector<ChipKind> kinds;
    for (const ChipTraits& t : table) {
        if (t.writable) kinds.push_back(t.kind);
    }
    return kinds;
}

}  // namespace board
