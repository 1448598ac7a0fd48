#include "host/board/devices/flash_readings.h"

#include <type_traits>

namespace board {

namespace {

constexpr uint32_t kind_bit(ChipKind k) { return uint32_t{1} << static_cast<int>(k); }
constexpr uint32_t atmel_parts = kind_bit(ChipKind::atmel_d5) | kind_bit(ChipKind::atmel_35);
constexpr uint32_t every_part = atmel_parts | kind_bit(ChipKind::sst_07) | kind_bit(ChipKind::winbond_c1);

template <auto Field>
using FieldType = std::remove_cv_t<std::remove_reference_t<decltype(FlashReadings{}.*Field)>>;

template <auto Field>
size_t get_field(const FlashReadings& r) {
    return static_cast<size_t>(r.*Field);
}

template <auto Field>
void set_field(FlashReadings& r, size_t value) {
    r.*Field = static_cast<FieldType<Field>>(value);
}

// A row of the table, its values in the order of the field's enum.
template <auto Field, size_t N>
constexpr ReadingChoice choice(const char* name, const char* question, uint32_t parts,
                               const ReadingValue (&values)[N]) {
    static_assert(N == static_cast<size_t>(FieldType<Field>::count), "one value for each of the enum's");
    static_assert(N <= max_reading_values);
    ReadingChoice c{name, question, parts, {}, N, get_field<Field>, set_field<Field>};
    for (size_t i = 0; i < N; ++i) c.values[i] = values[i];
    return c;
}

const std::array<ReadingChoice, reading_choice_count> table = {{
    choice<&FlashReadings::id_reads>(
        "id-reads", "reads in identification mode away from offsets 0 and 1", every_part,
        {{"a0", "the manufacturer code at every even offset, the device code at every odd one",
          "silent: the sheets give the codes for A0 low and high with the other address lines low "
          "(W29EE011: A1-A16 at VIL); a part that decodes A0 alone reads so"},
         {"page", "the codes at the first two bytes of every 128-byte page, 0x00 elsewhere",
          "silent: another emulator's model of the Atmel parts reads so"},
         {"256", "the codes at the first two bytes of every 256 bytes, 0x00 elsewhere",
          "silent: another emulator's generic flash model reads so"},
         {"64k", "the codes at the first two bytes of every 64 KB, 0x00 elsewhere",
          "silent: another emulator's SST and Winbond models read so through a 64 KB window"},
         {"array", "the codes at offsets 0 and 1 only, the array everywhere else",
          "silent: a part that shows its codes only with A1-A16 low and its array otherwise reads so"}}),
    choice<&FlashReadings::entries>(
        "entries", "which identification entries a part answers", kind_bit(ChipKind::winbond_c1),
        {{"listed",
          "each part the entries its sheet lists: the Atmel parts the three-write one, the SST part "
          "both, the Winbond part the six-write one",
          "the sheets' command tables"},
         {"three-too", "the Winbond part answers the three-write entry as well",
          "silent: another emulator's Winbond model answers AA 55 90, and the maker's sister parts "
          "(W29EE512) list both entries"}}),
    choice<&FlashReadings::unknown_entry>(
        "unknown-entry", "an identification entry the part does not answer",
        atmel_parts | kind_bit(ChipKind::winbond_c1),
        {{"page-loads", "its writes count as ordinary writes: page loads while the protection is off",
          "silent: the worse case"},
         {"swallowed", "the part takes none of its writes", "silent: both other emulators' models swallow it"}}),
    choice<&FlashReadings::commit>(
        "commit", "when a loaded page begins its write cycle", every_part,
        {{"window", "when no byte came for the load time-out",
          "the sheets: the load ends when the byte-load time passes without a byte (W29EE011: TBLCO)"},
         {"128th", "at once at the load's 128th byte, or when no byte came for the time-out",
          "silent: another emulator's SST and Winbond models commit at the 128th byte"}}),
    choice<&FlashReadings::cycle_status>(
        "write-cycle", "whether the part shows that it is writing", every_part,
        {{"status", "a write cycle of the kind's time, bit 6 toggling and bit 7 inverted while it runs",
          "the sheets: DATA polling on I/O7 and the toggle bit on I/O6 during the cycle"},
         {"none", "no write cycle: the page is in the array when its load ends, and no read shows status",
          "silent: another emulator's SST and Winbond models have no busy state", true}}),
    choice<&FlashReadings::unloaded>(
        "unloaded", "what a page's bytes that the load did not fill become", atmel_parts,
        {{"indeterminate", "neither the old byte nor 0xFF (the board's pattern)",
          "the AT29C010A sheet: their data is indeterminate"},
         {"erased", "0xFF", "silent: the sheet's cycle erases the sector before it programs the latched data"},
         {"kept", "their old value", "silent: another emulator's generic model keeps them"}}),
    choice<&FlashReadings::busy_command>(
        "busy-command", "a command sequence completed during a write cycle", every_part,
        {{"ignored", "lost like every write during the cycle",
          "silent: the sheets free the bus during the cycle and let a new access begin only after it"},
         {"ends-cycle", "it ends the cycle, the page keeping its old bytes, and is taken",
          "silent: another emulator's model of the Atmel parts ends a cycle at a third command byte"}}),
    choice<&FlashReadings::read_in_sequence>(
        "read-in-sequence", "a read between the writes of a command sequence", every_part,
        {{"no-effect", "changes nothing", "silent: the board's first reading"},
         {"drops", "drops the sequence so far; a read before the first byte behind a command cancels it",
          "silent: another emulator's model of the Atmel parts"}}),
    choice<&FlashReadings::settle>(
        "settle", "how long identification entry and exit take to change what reads give", every_part,
        {{"none", "at once", "silent: none of the other emulators' models waits"},
         {"10us", "10 us after the command", "the W29EE011 sheet: a 10 us pause after the entry and the exit"},
         {"10ms", "10 ms after the command", "silent: as long as the 10 ms pause that programs make after it"}}),
    choice<&FlashReadings::protection_from>(
        "protection", "when a protection command changes the protection", every_part,
        {{"cycle-end", "at the end of the write cycle of the page behind the command",
          "silent: the command and its page are one write; another emulator's model of the Atmel parts "
          "reads it so"},
         {"at-once", "as soon as the command's last byte is taken", "silent: a part that latches the command"}}),
}};

std::string value_names(const ReadingChoice& c) {
    std::string names;
    for (size_t i = 0; i < c.value_count; ++i) names += std::string(i ? ", " : "") + c.values[i].name;
    return names;
}

}  // namespace

const std::array<ReadingChoice, reading_choice_count>& reading_table() { return table; }

void choose_reading(FlashReadings& readings, const std::string& text) {
    const size_t eq = text.find('=');
    const std::string name = text.substr(0, eq);
    std::string choices;
    for (const ReadingChoice& c : table) {
        choices += std::string(choices.empty() ? "" : ", ") + c.name;
        if (name != c.name) continue;
        const std::string value = eq == std::string::npos ? "" : text.substr(eq + 1);
        for (size_t i = 0; i < c.value_count; ++i) {
            if (value == c.values[i].name) return c.set(readings, i);
        }
        throw std::invalid_argument(name + " is one of " + value_names(c) + ", not '" + value + "'");
    }
    throw std::invalid_argument("wants CHOICE=VALUE with a CHOICE of " + choices + ", not '" + text + "'");
}

std::string reading_choices_summary() {
    std::string text;
    for (const ReadingChoice& c : table) {
        text += std::string(text.empty() ? "" : ", ") + c.name + "=";
        for (size_t i = 0; i < c.value_count; ++i) {
            text += std::string(i ? "|" : "") + c.values[i].name + (i == c.default_value() ? "*" : "");
        }
    }
    return text;
}

std::vector<std::string> readings_not_default(const FlashReadings& readings) {
    std::vector<std::string> chosen;
    for (const ReadingChoice& c : table) {
        const size_t v = c.get(readings);
        if (v != c.default_value()) chosen.push_back(c.words(v));
    }
    return chosen;
}

ChipTraits traits_as_read(ChipKind kind, const FlashReadings& readings) {
    ChipTraits t = chip_traits(kind);
    if (readings.entries == Entries::three_write_too && t.six_write_id) t.three_write_id = true;
    if (t.unloaded == UnloadedBytes::indeterminate) {
        switch (readings.unloaded) {
            case Unloaded::indeterminate: break;
            case Unloaded::erased: t.unloaded = UnloadedBytes::erased; break;
            case Unloaded::kept: t.unloaded = UnloadedBytes::kept; break;
            case Unloaded::count: break;
        }
    }
    return t;
}

uint64_t settle_ns(const FlashReadings& readings) {
    switch (readings.settle) {
        case Settle::none: return 0;
        case Settle::us_10: return 10'000;
        case Settle::ms_10: return 10'000'000;
        case Settle::count: break;
    }
    return 10'000;
}

}  // namespace board
