// The flash part under each reading of its sheets' silences, as the bus
// sees it, against the default reading where the two differ; the table of
// readings itself; and the docs' list of them, which must be the table's.
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "board_bus.h"
#include "host/board/devices/flash_chip.h"

namespace {

using board::ChipKind;
using board::FlashChip;
using board::FlashConfig;
using board::FlashReadings;

// Sets up a board whose flash part follows chosen CHOICE=VALUE readings, drives it with bus reads
// and writes, and checks what comes back. The timed tests call make_chip for each case, which
// replaces the whole machine, so no mode, protection state or array byte carries over. Time is the
// board's own: accesses and explicit waits move it, so a test must wait out the load window and
// the write cycle before an ordinary read shows the array again. The ReadingTable tests need no
// board and walk the declared choices directly.
class ReadingTest : public BusTest {
protected:
    // `readings` are CHOICE=VALUE words, as t29board takes them.
    void make_chip(ChipKind kind, const std::vector<std::string>& readings, bool protection_on = true) {
        FlashConfig f;
        f.kind = kind;
        f.protection_on = protection_on;
        // Each word changes one choice on top of the defaults. A word that names no listed choice
        // or value throws, so a misspelt reading fails the test instead of running it on the
        // default.
        for (const auto& r : readings) board::choose_reading(f.readings, r);
        board::Config c;
        c.flash = f;
        // This destroys the previous machine, so a reference taken from chip() before the call
        // must not be used after it.
        make_board(c);
        m().trace().enabled = false;
        open_flash();
        // Filled directly, past the protection and without bus time. The pattern keeps array bytes
        // apart from the codes the tests look for: offsets 0 and 1 hold 0x01 and 0x08, not 0x1F
        // and 0xD5.
        for (uint32_t i = 0; i < FlashChip::size; ++i)
            chip().contents()[i] = static_cast<uint8_t>(i * 7 + (i >> 8) + 1);
    }
    FlashChip& chip() { return m().flash(); }
    // Whole microseconds, rounded down; the tests add 1 us where they must be past the end of the
    // cycle.
    uint64_t cycle_us() { return chip().write_cycle_ns() / 1000; }
    uint64_t timeout_us() { return chip().traits().load_timeout_us; }
    // The stored byte itself, fetched without a bus access, so it shows neither status bits nor
    // identification codes and takes no board time.
    uint8_t cell(uint32_t offset) { return chip().contents()[offset]; }
    FlashChip::Mode mode() { return chip().mode(m().now_ns()); }
    // Sends the bytes in ascending order without a pause, so they stay within one load window.
    // With fewer than 128 the rest of the page is left unloaded: 64 bytes for page 20 cover
    // offsets 2560 to 2623.
    void write_page(uint32_t page, uint8_t value, uint32_t bytes = 128) {
        for (uint32_t i = 0; i < bytes; ++i) wr(page * 128 + i, value);
    }
    // Two reads in a row differ in bit 6 while the part gives write-cycle status; array reads
    // return the same byte twice and the XOR is 0. XOR is symmetric, so the order in which the two
    // calls run does not matter.
    bool toggles(uint32_t offset) { return ((rd(offset) ^ rd(offset)) & 0x40) != 0; }
};

// ---------------------------------------------------------------------------
// The table.

TEST(ReadingTable, each_choice_has_named_values_with_sources_and_its_default_among_them) {
    std::set<std::string> names;
    for (const board::ReadingChoice& c : board::reading_table()) {
        EXPECT_TRUE(names.insert(c.name).second) << c.name;
        EXPECT_GE(c.value_count, 2u) << c.name;
        EXPECT_LT(c.default_value(), c.value_count) << c.name;
        EXPECT_NE(c.parts, 0u) << c.name;
        EXPECT_FALSE(c.applies_to(ChipKind::unknown)) << c.name;
        // A new set for each choice: value names must be unique within a choice but may recur
        // under another.
        std::set<std::string> values;
        for (size_t v = 0; v < c.value_count; ++v) {
            EXPECT_TRUE(values.insert(c.values[v].name).second) << c.name << "=" << c.values[v].name;
            EXPECT_STRNE(c.values[v].means, "") << c.name << "=" << c.values[v].name;
            EXPECT_STRNE(c.values[v].source, "") << c.name << "=" << c.values[v].name;
        }
    }
}

TEST(ReadingTable, each_value_is_chosen_by_its_words_and_named_back_only_when_not_the_default) {
    EXPECT_TRUE(board::readings_not_default({}).empty());
    for (const board::ReadingChoice& c : board::reading_table()) {
        for (size_t v = 0; v < c.value_count; ++v) {
            const std::string words = std::string(c.name) + "=" + c.values[v].name;
            // Starts from the defaults for each value, so at most one choice differs and the list
            // of non-default words has at most one entry.
            FlashReadings r;
            board::choose_reading(r, words);
            EXPECT_EQ(c.get(r), v) << words;
            const auto named = board::readings_not_default(r);
            EXPECT_EQ(named, v == c.default_value() ? std::vector<std::string>{} : std::vector<std::string>{words});
        }
    }
    FlashReadings r;
    // The three ways a word can be wrong: no value at all, an unlisted value of a known choice,
    // and an unlisted choice.
    EXPECT_THROW(board::choose_reading(r, "settle"), std::invalid_argument);
    EXPECT_THROW(board::choose_reading(r, "settle=1s"), std::invalid_argument);
    EXPECT_THROW(board::choose_reading(r, "speed=fast"), std::invalid_argument);
}

// The docs' list, made from the table as a person would read it.
std::string parts_text(const board::ReadingChoice& c) {
    std::string parts;
    for (const ChipKind k : board::page_write_kinds()) {
        if (c.applies_to(k)) parts += std::string(parts.empty() ? "" : ", ") + board::chip_traits(k).part;
    }
    return parts;
}

std::string docs_table() {
    std::string t = "| choice | parts | value | what the part does | source |\n|---|---|---|---|---|\n";
    for (const board::ReadingChoice& c : board::reading_table()) {
        for (size_t v = 0; v < c.value_count; ++v) {
            const auto& value = c.values[v];
            // Only a choice's first row carries its name, question and parts; its other rows leave
            // those two cells blank. The comparison with the docs is exact, so spaces and
            // punctuation here count too.
            t += "| " + (v == 0 ? "`" + std::string(c.name) + "`: " + c.question : std::string()) + " | " +
                 (v == 0 ? parts_text(c) : std::string()) + " | `" + value.name + "`" +
                 (v == c.default_value() ? " (default)" : "") + " | " + value.means + " | " + value.source + " |\n";
        }
    }
    return t;
}

TEST(ReadingTable, docs_board_lists_every_reading_as_the_table_declares_it) {
    std::ifstream in(std::string(SOURCE_ROOT) + "/docs/board.md");
    ASSERT_TRUE(in) << "docs/board.md";
    std::string line, table;
    bool inside = false;
    while (std::getline(in, line)) {
        // Set before the two checks below, so the header line itself is collected. The first line
        // not starting with a bar then ends the table, and later tables in the document are not
        // read. Without a matching header the text stays empty and the comparison fails.
        inside = inside || line.rfind("| choice | parts | value |", 0) == 0;
        if (inside && line.rfind("|", 0) != 0) break;
        if (inside) table += line + "\n";
    }
    EXPECT_EQ(table, docs_table()) << "docs/board.md should hold:\n" << docs_table();
}

// ---------------------------------------------------------------------------
// Identification.

TEST_F(ReadingTest, identification_reads_away_from_0_and_1_follow_the_reading) {
    // M manufacturer, D device, Z 0x00, A the array.
    struct Case {
        const char* reading;
        const char* at;  // offsets 0, 1, 2, 0x80, 0x81, 0x100, 0x101, 0x10000, 0x10001, 0x5555
    };
    // Character i of the string belongs to offsets[i]. Under id-reads=256 only the low eight
    // address bits choose the code: 0x100 gives M and 0x101 gives D, while 0x80 and 0x5555 give Z.
    // Under id-reads=64k, 0x100 is Z too and the codes return only at 0x10000 and 0x10001.
    const Case cases[] = {
        {"id-reads=a0", "MDMMDMDMDD"},  {"id-reads=page", "MDZMDMDMDZ"},  {"id-reads=256", "MDZZZMDMDZ"},
        {"id-reads=64k", "MDZZZZZMDZ"}, {"id-reads=array", "MDAAAAAAAA"},
    };
    const uint32_t offsets[] = {0, 1, 2, 0x80, 0x81, 0x100, 0x101, 0x10000, 0x10001, 0x5555};
    for (const Case& c : cases) {
        make_chip(ChipKind::atmel_d5, {c.reading});
        id_entry3();
        // Past the 10 us settle, before which reads would still show the array.
        wait_us(20);
        for (size_t i = 0; i < std::size(offsets); ++i) {
            const uint32_t o = offsets[i];
            const uint8_t want = c.at[i] == 'M' ? 0x1F : c.at[i] == 'D' ? 0xD5 : c.at[i] == 'Z' ? 0x00 : cell(o);
            EXPECT_EQ(rd(o), want) << c.reading << " at " << std::hex << o;
        }
    }
}

TEST_F(ReadingTest, the_settle_after_entry_and_exit_is_none_10_us_or_10_ms) {
    for (const auto& [reading, settle_us] : std::vector<std::pair<std::string, uint64_t>>{
             {"settle=none", 0}, {"settle=10us", 10}, {"settle=10ms", 10'000}}) {
        make_chip(ChipKind::atmel_d5, {reading});
        wr(0x5555, 0xAA);
        wr(0x2AAA, 0x55);
        wr(0x5555, 0x90);
        // Counted from the end of the third write. For 10 us the clock moves 8.5 us, the read ends
        // at 9.22 us, and the next advance covers the remaining 0.78 us. The std::min there keeps
        // the unsigned difference from wrapping if the clock is already past the mark.
        const uint64_t settled_ns = m().now_ns() + settle_us * 1000;
        // A read takes 0.72 us: this one ends just before the mode changes...
        if (settle_us > 0) {
            m().advance_ns(settle_us * 1000 - 1500);
            EXPECT_EQ(rd(0), cell(0)) << reading;
        }
        // ...and this one just after.
        m().advance_ns(settled_ns - std::min(settled_ns, m().now_ns()));
        EXPECT_EQ(rd(0), 0x1F) << reading;
    }
}

TEST_F(ReadingTest, a_six_write_part_answers_the_three_write_entry_when_read_so) {
    for (const ChipKind k : {ChipKind::winbond_c1, ChipKind::sst_07, ChipKind::atmel_d5}) {
        for (const bool too : {false, true}) {
            make_chip(k, {too ? "entries=three-too" : "entries=listed"});
            id_entry3();
            wait_us(25'000);
            // The SST and Atmel parts list the three-write entry and answer under both readings;
            // only the Winbond part depends on the choice. Where there is no answer, the array's
            // own byte is expected.
            const bool answers = k != ChipKind::winbond_c1 || too;
            EXPECT_EQ(rd(1), answers ? chip().traits().device : cell(1)) << chip().traits().part << " " << too;
        }
    }
}

// The unprotected Atmel part and the six-write entry, the Winbond part and
// the three-write one: page loads of page 0xAA, or nothing at all.
TEST_F(ReadingTest, an_entry_the_part_does_not_answer_loads_a_page_or_is_swallowed) {
    for (const ChipKind k : {ChipKind::atmel_d5, ChipKind::winbond_c1}) {
        for (const bool swallowed : {false, true}) {
            // Protection is off because a protected part would refuse these writes, and no page
            // could load under either reading.
            make_chip(k, {swallowed ? "unknown-entry=swallowed" : "unknown-entry=page-loads"}, false);
            const auto before = chip().contents();
            if (k == ChipKind::winbond_c1) {
                id_entry3();
            } else {
                id_entry6();
            }
            // 0x557F is the last byte of page 0xAA, which spans 0x5500 to 0x557F. The entry's
            // second write, to 0x2AAA, is for page 0x55 and ends the load, so the cycle is already
            // running and status toggles without a wait.
            EXPECT_EQ(toggles(0x557F), !swallowed) << chip().traits().part;
            // Outlasts the write cycle, so that the next read shows the array or the codes and not
            // status.
            wait_us(25'000);
            EXPECT_EQ(rd(0), before[0]) << chip().traits().part;  // not identification mode either
            EXPECT_EQ(chip().contents() == before, swallowed) << chip().traits().part;
            if (swallowed) {
                EXPECT_TRUE(chip().dropped_while_busy().empty()) << chip().traits().part;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Page loads and the write cycle.

TEST_F(ReadingTest, a_page_commits_at_the_end_of_the_window_or_at_its_128th_byte) {
    for (const ChipKind k : board::page_write_kinds()) {
        make_chip(k, {"commit=128th"}, false);
        write_page(3, 0x11);
        // Checked with no wait after the last byte: only the byte count can have ended the load
        // here.
        EXPECT_EQ(mode(), FlashChip::Mode::writing) << chip().traits().part;
        make_chip(k, {"commit=window"}, false);
        write_page(3, 0x11);
        EXPECT_EQ(mode(), FlashChip::Mode::loading) << chip().traits().part;
    }
    make_chip(ChipKind::winbond_c1, {"commit=128th"}, false);
    write_page(4, 0x22, 64);  // half a page waits for the window
    EXPECT_EQ(mode(), FlashChip::Mode::loading);
    wait_us(timeout_us() + 1);
    EXPECT_EQ(mode(), FlashChip::Mode::writing);
}

// No status at all: the page is in the array when its load ends, reads
// never toggle, and the program's poll ends at its first read once the
// page is there.
TEST_F(ReadingTest, without_a_write_cycle_the_page_is_in_the_array_when_its_load_ends) {
    for (const ChipKind k : board::page_write_kinds()) {
        make_chip(k, {"write-cycle=none"}, false);
        // The page's last byte, 0xFE in the fill pattern, so the old content cannot be mistaken
        // for the 0x3C being loaded.
        const uint8_t old = cell(9 * 128 + 0x7F);
        write_page(9, 0x3C);
        EXPECT_EQ(rd(9 * 128 + 0x7F), old) << chip().traits().part;  // the array, not status
        EXPECT_FALSE(toggles(9 * 128 + 0x7F)) << chip().traits().part;
        // No extra microsecond is needed: the three reads since the last byte have already used
        // some of the window.
        wait_us(timeout_us());
        EXPECT_EQ(rd(9 * 128), 0x3C) << chip().traits().part;
        EXPECT_EQ(chip().status_until_ns(m().now_ns()), 0u);
        EXPECT_EQ(mode(), FlashChip::Mode::read) << chip().traits().part;

        // With both readings the load ends at the 128th byte and no cycle follows, so the new data
        // shows at the very next read and another page can be sent at once.
        make_chip(k, {"write-cycle=none", "commit=128th"}, false);
        write_page(9, 0x3C);
        EXPECT_EQ(rd(9 * 128 + 0x7F), 0x3C) << chip().traits().part;
        write_page(10, 0x4D);  // nothing is busy, nothing is dropped
        EXPECT_EQ(rd(10 * 128), 0x4D) << chip().traits().part;
        EXPECT_TRUE(chip().dropped_while_busy().empty());
    }
}

TEST_F(ReadingTest, an_atmel_parts_unloaded_bytes_become_its_pattern_0xff_or_stay) {
    for (const ChipKind k : {ChipKind::atmel_d5, ChipKind::winbond_c1}) {
        for (const char* reading : {"unloaded=indeterminate", "unloaded=erased", "unloaded=kept"}) {
            make_chip(k, {reading}, false);
            // Byte 100 lies beyond the 64 that are loaded. It holds 0xC7 beforehand, which is
            // neither 0xFF nor the loaded 0x5A, so the three outcomes can be told apart.
            const uint8_t old = cell(20 * 128 + 100);
            write_page(20, 0x5A, 64);
            wait_us(timeout_us() + cycle_us() + 1);
            const uint8_t now = rd(20 * 128 + 100);
            const std::string r = reading;
            // The Winbond part gives 0xFF under all three readings; the choice matters only for
            // the Atmel part.
            if (k == ChipKind::winbond_c1 || r == "unloaded=erased") {
                EXPECT_EQ(now, 0xFF) << chip().traits().part << " " << r;  // the Winbond sheet's words hold
            } else if (r == "unloaded=kept") {
                EXPECT_EQ(now, old) << r;
            } else {
                EXPECT_NE(now, old) << r;
                EXPECT_NE(now, 0xFF) << r;
            }
        }
    }
}

// A page load behind the prefix sent while page 3 is still being written:
// lost whole, or the prefix ends page 3's cycle (which keeps its old bytes)
// and page 4 is written. Either way the bus shows a command met a busy part.
TEST_F(ReadingTest, a_command_during_the_write_cycle_is_lost_or_ends_the_cycle) {
    for (const bool ends : {false, true}) {
        make_chip(ChipKind::winbond_c1, {ends ? "busy-command=ends-cycle" : "busy-command=ignored"}, false);
        const uint8_t old3 = cell(3 * 128);
        write_page(3, 0x11);
        // 100 us past the 300 us load time-out puts the clock early in the 5 ms cycle, so the
        // prefix surely meets a busy part.
        wait_us(timeout_us() + 100);
        ASSERT_EQ(mode(), FlashChip::Mode::writing);
        protection_prefix();
        write_page(4, 0x22);
        wr(5 * 128, 0x33);  // a byte for another page, ending page 4's load
        wait_us(timeout_us() + cycle_us() + 1);
        EXPECT_EQ(rd(3 * 128), ends ? old3 : 0x11) << ends;
        EXPECT_EQ(rd(4 * 128), ends ? 0x22 : cell(4 * 128)) << ends;
        // Protection began off, and only a prefix the part took turns it on.
        EXPECT_EQ(chip().protection_on(m().now_ns()), ends) << ends;
        // The prefix's three writes are recorded as met by a busy part under both readings, even
        // when they end the cycle.
        ASSERT_GE(chip().dropped_while_busy().size(), 3u) << ends;
        EXPECT_TRUE(chip().dropped_while_busy()[0].command);
    }
}

TEST_F(ReadingTest, a_read_inside_a_sequence_changes_nothing_or_drops_it) {
    for (const bool drops : {false, true}) {
        make_chip(ChipKind::atmel_d5, {drops ? "read-in-sequence=drops" : "read-in-sequence=no-effect"});
        wr(0x5555, 0xAA);
        wr(0x2AAA, 0x55);
        rd(0);
        wr(0x5555, 0x90);
        // If the read dropped the sequence, the last write is a plain one to a protected part. The
        // Atmel part still runs a 10 ms cycle for it, which must end before the read of offset 1
        // shows the array.
        wait_us(20'000);
        EXPECT_EQ(rd(1), drops ? cell(1) : 0xD5) << drops;
        wait_us(20'000);

        // A read between the disable and the first byte behind it.
        make_chip(ChipKind::winbond_c1, {drops ? "read-in-sequence=drops" : "read-in-sequence=no-effect"});
        protection_disable();
        // The disable takes effect through what follows it, so a read that drops the sequence here
        // leaves the part protected and page 0 refused.
        rd(0);
        write_page(0, 0xFF);
        wait_us(timeout_us() + cycle_us() + 1);
        EXPECT_EQ(chip().protection_on(m().now_ns()), drops) << drops;
    }
}

TEST_F(ReadingTest, protection_changes_at_the_end_of_the_pages_cycle_or_at_once) {
    for (const bool at_once : {false, true}) {
        make_chip(ChipKind::sst_07, {at_once ? "protection=at-once" : "protection=cycle-end"});
        protection_disable();
        // Asked before any page or wait: only the at-once reading has lifted the protection by
        // now.
        EXPECT_EQ(chip().protection_on(m().now_ns()), !at_once) << at_once;
        write_page(0, 0xFF);
        wait_us(timeout_us() + cycle_us() + 1);
        EXPECT_FALSE(chip().protection_on(m().now_ns()));
        protection_prefix();
        // Protection is off at this point, so the prefix's effect shows at once under one reading
        // and only after page 1023's cycle under the other.
        EXPECT_EQ(chip().protection_on(m().now_ns()), at_once) << at_once;
        write_page(1023, 0x42);
        wait_us(timeout_us() + cycle_us() + 1);
        EXPECT_TRUE(chip().protection_on(m().now_ns()));
        EXPECT_EQ(rd(1023 * 128), 0x42) << at_once;  // the prefix's page is written either way
    }
}

}  // namespace
