// Where the four parts' data sheets are silent, every plausible reading of
// them as a named choice of the flash part. The defaults are the board's
// first reading; the table in flash_readings.cpp declares each choice once,
// with its values, the parts it applies to and where each value comes from,
// and t29board's option, its end lines and docs/board.md all read it.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/board/devices/flash_kinds.h"

namespace board {

// What reads in identification mode give away from offsets 0 and 1: the
// codes by A0 alone; at the first two bytes of every 128-byte page, of
// every 256 bytes or of every 64 KB, 0x00 elsewhere; or the codes at 0 and
// 1 only, the array elsewhere.
enum class IdReads { by_a0, per_page, per_256, per_64k, array_elsewhere, count };
// Which entries the parts answer: those their sheets list, or the
// six-write parts the three-write entry as well.
enum class Entries { as_listed, three_write_too, count };
// An identification entry the part does not answer: its writes taken as
// ordinary writes (page loads while the protection is off), or swallowed.
enum class UnknownEntry { page_loads, swallowed, count };
// When a load commits: when no byte came for the load time-out, or at once
// at its 128th byte.
enum class Commit { window_end, byte_128, count };
// The write cycle: status bits while it runs, or none: the page is in the
// array as soon as its load ends.
enum class CycleStatus { shown, none, count };
// Bytes of a page that a load did not fill, on the Atmel parts, whose sheet
// calls them indeterminate: the board's pattern, 0xFF, or their old value.
enum class Unloaded { indeterminate, erased, kept, count };
// A command sequence completed during a write cycle: ignored, or it ends the
// cycle (the page keeps its old bytes) and is taken.
enum class BusyCommand { ignored, ends_cycle, count };
// A read in the middle of a command sequence: no effect, or it drops the
// sequence (and a read before the first byte behind a command cancels it).
enum class ReadInSequence { no_effect, drops, count };
// How long identification entry and exit take to change what reads give.
enum class Settle { none, us_10, ms_10, count };
// When a protection command changes the protection: at the end of the write
// cycle of the page behind it, or at once.
enum class ProtectionFrom { cycle_end, command, count };

struct FlashReadings {
    IdReads id_reads = IdReads::per_page;
    Entries entries = Entries::as_listed;
    UnknownEntry unknown_entry = UnknownEntry::page_loads;
    Commit commit = Commit::window_end;
    CycleStatus cycle_status = CycleStatus::shown;
    Unloaded unloaded = Unloaded::indeterminate;
    BusyCommand busy_command = BusyCommand::ignored;
    ReadInSequence read_in_sequence = ReadInSequence::no_effect;
    Settle settle = Settle::us_10;
    ProtectionFrom protection_from = ProtectionFrom::cycle_end;
};

// One value of a choice: its name on the command line, what it means, and
// its source: the sheet's words, or "silent: " and who reads it so.
struct ReadingValue {
    const char* name = "";
    const char* means = "";
    const char* source = "";
    // The part never shows that it is writing: no read tells a busy part
    // from a ready one, so nothing sent to it can wait for a cycle, and no
    // page written can be seen to land.
    bool hides_busy = false;
};

constexpr size_t max_reading_values = 5;

struct ReadingChoice {
    const char* name;      // "id-reads"
    const char* question;  // what the sheets leave open
    uint32_t parts;        // bit (1 << kind) of each kind it applies to
    std::array<ReadingValue, max_reading_values> values;
    size_t value_count;
    size_t (*get)(const FlashReadings&);
    void (*set)(FlashReadings&, size_t);

    size_t default_value() const { return get(FlashReadings{}); }
    // The kth of the values that are not the default, from 0.
    size_t other_value(size_t k) const { return k >= default_value() ? k + 1 : k; }
    // "write-cycle=none", as t29board's --flash-reading takes it.
    std::string words(size_t value) const { return std::string(name) + "=" + values[value].name; }
    bool applies_to(ChipKind kind) const { return (parts >> static_cast<int>(kind) & 1) != 0; }
};

constexpr size_t reading_choice_count = 10;
const std::array<ReadingChoice, reading_choice_count>& reading_table();

// "write-cycle=none" into `readings`; throws std::invalid_argument naming
// the choices, or the choice's values, when `text` is neither.
void choose_reading(FlashReadings& readings, const std::string& text);
// Every choice with its values, the default marked: "id-reads=a0|page*|...".
std::string reading_choices_summary();
// "write-cycle=none" for each choice not at its default, in the table's order.
std::vector<std::string> readings_not_default(const FlashReadings& readings);
// The kind's row as the readings make the part: the entries it answers and
// what its unloaded bytes become.
ChipTraits traits_as_read(ChipKind kind, const FlashReadings& readings);
// How long identification entry and exit take under the readings.
uint64_t settle_ns(const FlashReadings& readings);

}  // namespace board
