// The flash part as the bus sees it: identification per kind and entry,
// software data protection, page loads and their time-out, the write cycle's
// status bits, what unloaded bytes become, the faults, and the table of kinds.
#include <algorithm>
#include <array>
#include <functional>
#include <set>
#include <vector>

#include "board_bus.h"
#include "host/board/devices/flash_chip.h"

namespace {

using board::ChipKind;
using board::Config;
using board::FlashChip;
using board::FlashConfig;

const std::vector<ChipKind> all_kinds = board::page_write_kinds();

const char* name(ChipKind k) { return board::chip_traits(k).part; }

class FlashBusTest : public BusTest {
protected:
    void make_chip(const FlashConfig& flash) {
        Config c;
        c.flash = flash;
        make_board(c);
        m().trace().enabled = false;
        open_flash();
    }
    void make_chip(ChipKind kind, bool fast = false) {
        FlashConfig f;
        f.kind = kind;
        f.fast_write_cycle = fast;
        make_chip(f);
    }
    FlashChip& chip() { return m().flash(); }
    uint64_t cycle_us() { return chip().write_cycle_ns() / 1000; }
    uint64_t timeout_us() { return chip().traits().load_timeout_us; }

    // The codes at offsets 0 and 1 after an entry and the settling time,
    // then the exit: manufacturer low, device high.
    enum class Entry { three, six };
    uint16_t codes_after(Entry entry) {
        if (entry == Entry::three) {
            id_entry3();
        } else {
            id_entry6();
        }
        // Past any write cycle too: an Atmel part times a refused write.
        wait_us(25'000);
        const uint16_t codes = static_cast<uint16_t>(rd(1) << 8 | rd(0));
        id_exit();
        wait_us(10'000);
        return codes;
    }
    uint16_t array_codes() { return static_cast<uint16_t>(chip().contents()[1] << 8 | chip().contents()[0]); }

    void write_page(uint32_t page, uint8_t value) {
        for (uint32_t i = 0; i < 128; ++i) wr(page * 128 + i, value);
    }
    void write_page(uint32_t page, const std::vector<uint8_t>& image) {
        for (uint32_t i = 0; i < 128; ++i) wr(page * 128 + i, image[page * 128 + i]);
    }
    // The program's completion poll: the page's last two bytes in one read.
    bool cycle_ended(uint32_t page, uint8_t last) {
        const uint16_t both = rd16(page * 128 + 0x7E);
        const uint8_t first = static_cast<uint8_t>(both), second = static_cast<uint8_t>(both >> 8);
        return ((first ^ second) & 0x40) == 0 || ((second ^ last) & 0x80) == 0;
    }
    // Polls until the cycle ends; the number of polls, or -1 past `limit`.
    int poll(uint32_t page, uint8_t last, int limit = 1'000'000) {
        for (int n = 1; n <= limit; ++n) {
            if (cycle_ended(page, last)) return n;
        }
        return -1;
    }
    // program_flash without its comparison.
    void programming_pass(const std::vector<uint8_t>& image) {
        protection_disable();
        write_page(0, 0xFF);
        for (int n = 0; n < 65536; ++n) {
            io_delay();
            io_delay();
            if (cycle_ended(0, 0xFF)) break;
        }
        for (uint32_t p = 0; p < 1024; ++p) {
            if (p == 1023) protection_prefix();
            write_page(p, image);
            io_delay();
            ASSERT_GT(poll(p, image[p * 128 + 127]), 0) << "page " << p;
        }
    }
    std::vector<uint8_t> pattern_image(uint8_t seed) {
        std::vector<uint8_t> image(FlashChip::size);
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 8));
        return image;
    }
    void fill_contents(uint8_t seed) {
        auto image = pattern_image(seed);
        std::copy(image.begin(), image.end(), chip().contents().begin());
    }
};

// ---------------------------------------------------------------------------
// The table itself.

// What the table's own static_asserts hold (each kind the index of its
// row; a writable row identifies itself, has a write cycle and a load that
// outlasts its byte window) is not asked again here.
TEST(FlashTable, the_page_write_kinds_are_the_four_published_parts_each_with_its_own_codes) {
    // A writable kind the next test has no sheet's figures for fails here.
    EXPECT_EQ(all_kinds,
              (std::vector<ChipKind>{ChipKind::atmel_d5, ChipKind::atmel_35, ChipKind::sst_07, ChipKind::winbond_c1}));
    std::set<uint16_t> codes;
    for (const ChipKind k : all_kinds) {
        const auto& t = board::chip_traits(k);
        EXPECT_TRUE(codes.insert(static_cast<uint16_t>(t.device << 8 | t.manufacturer)).second) << t.part;
    }
    EXPECT_EQ(board::chip_table().size(), 5u);
}

TEST(FlashTable, codes_entries_and_cycle_times_are_those_published) {
    struct Row {
        ChipKind kind;
        uint8_t manufacturer, device;
        bool three, six;
        uint32_t cycle_us;
        board::UnloadedBytes unloaded;
        uint32_t byte_load_us, load_end_us;  // tBLC, and when the load ends without another byte
    };
    using U = board::UnloadedBytes;
    const Row rows[] = {
        {ChipKind::atmel_d5, 0x1F, 0xD5, true, false, 10'000, U::indeterminate, 150, 150},
        {ChipKind::atmel_35, 0x1F, 0x35, true, false, 20'000, U::indeterminate, 150, 150},
        {ChipKind::sst_07, 0xBF, 0x07, true, true, 5'000, U::erased, 200, 300},       // the Winbond load, standing in
        {ChipKind::winbond_c1, 0xDA, 0xC1, false, true, 5'000, U::erased, 200, 300},  // 5 ms by choice
    };
    for (const Row& r : rows) {
        const auto& t = board::chip_traits(r.kind);
        EXPECT_EQ(t.manufacturer, r.manufacturer) << t.part;
        EXPECT_EQ(t.device, r.device) << t.part;
        EXPECT_EQ(t.three_write_id, r.three) << t.part;
        EXPECT_EQ(t.six_write_id, r.six) << t.part;
        EXPECT_EQ(t.write_cycle_us, r.cycle_us) << t.part;
        EXPECT_EQ(t.unloaded, r.unloaded) << t.part;
        EXPECT_EQ(t.byte_load_datasheet_us, r.byte_load_us) << t.part;
        EXPECT_EQ(t.load_timeout_us, r.load_end_us) << t.part;
    }
    const auto& u = board::chip_traits(ChipKind::unknown);
    EXPECT_FALSE(u.three_write_id || u.six_write_id || u.writable);
}

// ---------------------------------------------------------------------------
// Identification.

TEST_F(FlashBusTest, each_kind_answers_the_entries_of_its_row_and_nothing_else) {
    struct Case {
        ChipKind kind;
        uint16_t after_three, after_six;  // 0: the array's own bytes
    };
    const Case cases[] = {
        {ChipKind::atmel_d5, 0xD51F, 0},   {ChipKind::atmel_35, 0x351F, 0}, {ChipKind::sst_07, 0x07BF, 0x07BF},
        {ChipKind::winbond_c1, 0, 0xC1DA}, {ChipKind::unknown, 0, 0},
    };
    for (const Case& c : cases) {
        make_chip(c.kind);
        chip().contents()[0] = 0x12;
        chip().contents()[1] = 0x34;
        const uint16_t three = codes_after(Entry::three);
        EXPECT_EQ(three, c.after_three ? c.after_three : array_codes()) << name(c.kind);
        const uint16_t six = codes_after(Entry::six);
        EXPECT_EQ(six, c.after_six ? c.after_six : array_codes()) << name(c.kind);
        EXPECT_EQ(rd(0), 0x12) << name(c.kind);  // back in read mode
        EXPECT_EQ(chip().contents()[0], 0x12);
        EXPECT_EQ(chip().pages_written(), 0) << name(c.kind);
    }
}

TEST_F(FlashBusTest, identification_holds_from_10_us_after_the_entry_until_10_us_after_the_exit) {
    make_chip(ChipKind::atmel_d5);
    chip().contents()[0] = 0x12;
    id_entry3();
    EXPECT_EQ(rd(0), 0x12);
    wait_us(10);
    EXPECT_EQ(rd(0), 0x1F);
    EXPECT_EQ(rd(128), 0x1F);  // byte 0 of every page
    EXPECT_EQ(rd(2), 0x00);
    EXPECT_EQ(chip().mode(m().now_ns()), FlashChip::Mode::identification);
    id_exit();
    EXPECT_EQ(rd(0), 0x1F);
    wait_us(10);
    EXPECT_EQ(rd(0), 0x12);
}

TEST_F(FlashBusTest, an_atmel_part_times_the_six_write_entry_it_does_not_know_as_a_refused_write) {
    make_chip(ChipKind::atmel_d5);
    id_entry6();
    wait_us(9'000);
    const uint8_t first = rd(0);
    const uint8_t second = rd(0);
    EXPECT_EQ((first ^ second) & 0x40, 0x40);  // still in its write cycle
    wait_us(cycle_us());
    EXPECT_EQ(rd(0), 0xFF);
    EXPECT_EQ(chip().pages_written(), 0);
}

TEST_F(FlashBusTest, a_broken_sequence_leaves_a_protected_part_as_it_was) {
    make_chip(ChipKind::winbond_c1);
    fill_contents(3);
    const auto before = chip().contents();
    send({{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x90}});  // not a Winbond command
    send({{0x5555, 0xAA}, {0x1234, 0x55}});
    wait_us(20'000);
    EXPECT_EQ(chip().contents(), before);
    EXPECT_EQ(rd(0), before[0]);
}

TEST_F(FlashBusTest, commands_are_decoded_on_a14_to_a0) {
    make_chip(ChipKind::atmel_d5);
    send({{0xD555, 0xAA}, {0x1AAAA, 0x55}, {0x15555, 0x90}});
    wait_us(20);
    EXPECT_EQ(rd(0), 0x1F);
}

// ---------------------------------------------------------------------------
// Software data protection.

TEST_F(FlashBusTest, while_protection_is_on_a_plain_page_write_changes_nothing) {
    for (const ChipKind k : all_kinds) {
        make_chip(k);
        fill_contents(5);
        const auto before = chip().contents();
        write_page(7, 0x00);
        wait_us(30'000);
        EXPECT_EQ(chip().contents(), before) << name(k);
        EXPECT_EQ(chip().pages_written(), 0) << name(k);
        EXPECT_TRUE(chip().protection_on(m().now_ns())) << name(k);
    }
}

TEST_F(FlashBusTest, an_atmel_part_still_runs_a_write_cycle_for_a_refused_write) {
    make_chip(ChipKind::atmel_d5);
    write_page(7, 0x00);
    io_delay();
    const uint64_t t0 = m().now_ns();
    EXPECT_GT(poll(7, 0x00), 1);
    EXPECT_GE(m().now_ns() - t0, cycle_us() * 1000);
    EXPECT_EQ(rd(7 * 128), 0xFF);
    make_chip(ChipKind::winbond_c1);
    write_page(7, 0x00);
    EXPECT_EQ(rd(7 * 128 + 0x7F), 0xFF);  // nothing runs
}

TEST_F(FlashBusTest, the_disable_then_erased_page0_then_paced_poll_lifts_protection_after_the_cycle) {
    for (const ChipKind k : all_kinds) {
        make_chip(k);
        fill_contents(9);
        protection_disable();
        write_page(0, 0xFF);
        EXPECT_EQ(chip().mode(m().now_ns()), FlashChip::Mode::loading) << name(k);
        int polls = 0;
        const uint64_t t0 = m().now_ns();
        for (; polls < 65536; ++polls) {
            io_delay();
            io_delay();
            if (cycle_ended(0, 0xFF)) break;
        }
        const uint64_t took_us = (m().now_ns() - t0) / 1000;
        EXPECT_LT(polls, 65536) << name(k);
        EXPECT_GE(took_us, timeout_us() + cycle_us()) << name(k);
        EXPECT_LE(took_us, timeout_us() + cycle_us() + 10) << name(k);
        for (uint32_t i = 0; i < 128; ++i) ASSERT_EQ(rd(i), 0xFF) << name(k) << " " << i;
        EXPECT_EQ(rd(128), chip().contents()[128]) << name(k);
        EXPECT_FALSE(chip().protection_on(m().now_ns())) << name(k);
        EXPECT_EQ(chip().passes_begun(), 1) << name(k);
        // Off: a plain page write now programs.
        write_page(9, 0x3C);
        wait_us(timeout_us() + cycle_us());
        EXPECT_EQ(rd(9 * 128 + 5), 0x3C) << name(k);
    }
}

TEST_F(FlashBusTest, protection_stays_on_until_the_disable_cycle_has_ended) {
    make_chip(ChipKind::winbond_c1);
    protection_disable();
    EXPECT_TRUE(chip().protection_on(m().now_ns()));
    wait_us(timeout_us() + cycle_us() + 1);
    EXPECT_FALSE(chip().protection_on(m().now_ns()));
}

TEST_F(FlashBusTest, the_prefix_writes_its_page_and_leaves_protection_on) {
    FlashConfig f;
    f.kind = ChipKind::sst_07;
    f.protection_on = false;
    make_chip(f);
    protection_prefix();
    write_page(1023, 0x42);
    wait_us(timeout_us() + cycle_us());
    EXPECT_EQ(rd(1023 * 128), 0x42);
    EXPECT_TRUE(chip().protection_on(m().now_ns()));
    write_page(1022, 0x00);  // plain: refused now
    wait_us(timeout_us() + cycle_us());
    EXPECT_EQ(rd(1022 * 128), 0xFF);
}

// ---------------------------------------------------------------------------
// Page loads and the write cycle.

class UnprotectedTest : public FlashBusTest {
protected:
    std::vector<uint32_t> changed_outside() { return chip().pages_changed_outside_programming(m().now_ns()); }
    void make_open(ChipKind kind) {
        FlashConfig f;
        f.kind = kind;
        f.protection_on = false;
        make_chip(f);
    }
};

// No sheet says what a part does with an entry it does not know: with the
// protection off it takes the writes as page loads, the worse case. The
// first byte opens a load of page 0xAA; the next, for page 0x55, ends it.
TEST_F(UnprotectedTest, an_entry_the_part_does_not_know_loads_page_0xaa) {
    struct Case {
        ChipKind kind;
        bool has_unknown;  // the Atmel parts know no six-write entry, the Winbond one no three-write one
    };
    const Case cases[] = {{ChipKind::atmel_d5, true},
                          {ChipKind::atmel_35, true},
                          {ChipKind::sst_07, false},
                          {ChipKind::winbond_c1, true}};
    for (const Case& c : cases) {
        make_open(c.kind);
        fill_contents(7);
        const auto before = chip().contents();
        codes_after(Entry::three);
        codes_after(Entry::six);
        std::set<uint32_t> changed_pages;
        for (uint32_t i = 0; i < FlashChip::size; ++i) {
            if (chip().contents()[i] != before[i]) changed_pages.insert(i / 128);
        }
        if (!c.has_unknown) {
            EXPECT_TRUE(changed_pages.empty()) << name(c.kind);
            continue;
        }
        EXPECT_EQ(changed_pages, std::set<uint32_t>{0xAA}) << name(c.kind);
        EXPECT_EQ(chip().contents()[0x5555], 0xAA) << name(c.kind);
        EXPECT_EQ(chip().pages_written(), 1) << name(c.kind);
        EXPECT_FALSE(chip().protection_on(m().now_ns())) << name(c.kind);
    }
}

// A pass runs from its disable to the end of the cycle of the page behind
// the prefix; a page changed outside one counts unless it got its bytes back.
// A part that something before left in identification mode shows its
// codes everywhere until the exit, and loads no page while it does.
TEST_F(UnprotectedTest, a_part_left_in_identification_mode_shows_its_codes_and_loads_nothing) {
    for (const ChipKind kind : board::page_write_kinds()) {
        FlashConfig f;
        f.kind = kind;
        f.protection_on = false;
        f.identification_mode = true;
        make_chip(f);
        const auto before = chip().contents();
        EXPECT_EQ(rd(0), chip().traits().manufacturer) << name(kind);
        EXPECT_EQ(rd(0x5501), chip().traits().device) << name(kind);
        write_page(0xAA, 0x11);
        wait_us(timeout_us() + cycle_us() + 1);
        EXPECT_EQ(chip().contents(), before) << name(kind);
        for (const auto& [offset, value] :
             std::vector<std::pair<uint32_t, uint8_t>>{{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0xF0}}) {
            wr(offset, value);
        }
        wait_us(20);
        EXPECT_EQ(chip().mode(m().now_ns()), FlashChip::Mode::read) << name(kind);
        EXPECT_EQ(rd(0x5501), before[0x5501]) << name(kind);
    }
}

TEST_F(UnprotectedTest, changes_outside_a_programming_pass_are_reported_by_page) {
    make_open(ChipKind::winbond_c1);
    fill_contents(3);
    const auto before = chip().contents();
    id_entry3();  // taken as page loads of page 0xAA
    wait_us(timeout_us() + cycle_us());
    EXPECT_EQ(changed_outside(), std::vector<uint32_t>{0xAA});
    // Written back behind the prefix, as start-up does: nothing is left.
    protection_prefix();
    write_page(0xAA, before);
    wait_us(timeout_us() + cycle_us());
    EXPECT_TRUE(changed_outside().empty());

    // A pass may change every page; after it, a plain write counts again.
    make_open(ChipKind::winbond_c1);
    fill_contents(3);
    programming_pass(pattern_image(4));
    wait_us(500);
    EXPECT_TRUE(changed_outside().empty());
    protection_disable();  // a pass that stops before its prefix...
    write_page(0, 0xFF);
    wait_us(timeout_us() + cycle_us());
    write_page(5, 0x00);
    wait_us(timeout_us() + cycle_us());
    EXPECT_TRUE(changed_outside().empty());  // ...is still open
    protection_prefix();
    write_page(1023, 0x00);
    wait_us(timeout_us() + cycle_us());
    write_page(7, 0x00);  // refused: the prefix turned the protection on
    wait_us(timeout_us() + cycle_us());
    EXPECT_TRUE(changed_outside().empty());

    // A change outside a pass stays reported when a pass then rewrites it.
    make_open(ChipKind::winbond_c1);
    fill_contents(3);
    write_page(0x123, 0x00);
    wait_us(timeout_us() + cycle_us());
    programming_pass(pattern_image(3));
    EXPECT_EQ(changed_outside(), std::vector<uint32_t>{0x123});
}

TEST_F(UnprotectedTest, during_the_cycle_bit6_toggles_and_bit7_is_the_complement_of_the_last_byte) {
    for (const ChipKind k : all_kinds) {
        make_open(k);
        std::vector<uint8_t> image = pattern_image(1);
        image[40 * 128 + 127] = 0x80;
        write_page(40, image);
        uint8_t previous = rd(40 * 128 + 3);
        for (int i = 0; i < 20; ++i) {
            const uint8_t now = rd(40 * 128 + (i % 2 ? 0x7E : 0x7F));
            EXPECT_EQ((now ^ previous) & 0x40, 0x40) << name(k);
            EXPECT_EQ(now & 0x80, 0x00) << name(k);  // last byte 0x80 reads as 0 in bit 7
            previous = now;
        }
        EXPECT_EQ(chip().busy_page(m().now_ns()), 40) << name(k);
        wait_us(timeout_us() + cycle_us());
        for (uint32_t i = 0; i < 128; ++i) ASSERT_EQ(rd(40 * 128 + i), image[40 * 128 + i]) << name(k);
        EXPECT_EQ(chip().pages_written(), 1) << name(k);
        EXPECT_EQ(chip().last_page_written(), 40) << name(k);
    }
}

TEST_F(UnprotectedTest, the_write_cycle_lasts_the_kinds_time_after_the_load_time_out) {
    for (const ChipKind k : all_kinds) {
        make_open(k);
        write_page(3, 0x00);
        const uint64_t last_byte = m().now_ns();
        wait_us(timeout_us() - 1);
        EXPECT_EQ(chip().mode(m().now_ns()), FlashChip::Mode::loading) << name(k);
        wait_us(2);
        EXPECT_EQ(chip().mode(m().now_ns()), FlashChip::Mode::writing) << name(k);
        const uint64_t end = last_byte + (timeout_us() + cycle_us()) * 1000;
        m().advance_ns(end - m().now_ns() - 2000);
        EXPECT_EQ(chip().mode(m().now_ns()), FlashChip::Mode::writing) << name(k);
        EXPECT_NE(rd(3 * 128), 0x00) << name(k);
        wait_us(2);
        EXPECT_EQ(rd(3 * 128), 0x00) << name(k);
    }
}

TEST_F(UnprotectedTest, writes_during_the_cycle_are_ignored) {
    make_open(ChipKind::winbond_c1);
    write_page(3, 0x11);
    wait_us(timeout_us() + 100);
    write_page(3, 0x22);
    write_page(4, 0x33);
    wait_us(cycle_us());
    EXPECT_EQ(rd(3 * 128), 0x11);
    EXPECT_EQ(rd(4 * 128), 0xFF);
    EXPECT_EQ(chip().pages_written(), 1);
}

TEST_F(UnprotectedTest, bytes_within_the_window_continue_the_load_and_a_pause_past_it_ends_it) {
    make_open(ChipKind::winbond_c1);
    wr(5 * 128 + 0, 0x01);
    wait_us(190);  // within TBLC of 200 us
    wr(5 * 128 + 1, 0x02);
    wait_us(310);  // past the 300 us time-out: the cycle has begun
    wr(5 * 128 + 2, 0x03);
    wait_us(cycle_us());
    EXPECT_EQ(rd(5 * 128 + 0), 0x01);
    EXPECT_EQ(rd(5 * 128 + 1), 0x02);
    EXPECT_EQ(rd(5 * 128 + 2), 0xFF);  // lost, and unloaded
}

TEST_F(UnprotectedTest, unloaded_bytes_become_ff_on_winbond_and_sst_and_neither_old_nor_ff_on_atmel) {
    for (const ChipKind k : all_kinds) {
        make_open(k);
        fill_contents(11);
        const auto before = chip().contents();
        for (uint32_t i = 0; i < 64; ++i) wr(20 * 128 + i, 0x5A);  // the first half only
        wait_us(timeout_us() + cycle_us());
        const bool erased = board::chip_traits(k).unloaded == board::UnloadedBytes::erased;
        for (uint32_t i = 64; i < 128; ++i) {
            const uint32_t at = 20 * 128 + i;
            if (erased) {
                ASSERT_EQ(rd(at), 0xFF) << name(k) << " " << i;
            } else {
                ASSERT_NE(rd(at), 0xFF) << name(k) << " " << i;
                ASSERT_NE(rd(at), before[at]) << name(k) << " " << i;
            }
        }
        EXPECT_EQ(rd(20 * 128), 0x5A);
    }
}

TEST_F(UnprotectedTest, a_byte_for_another_page_ends_the_load_or_moves_it_as_the_kind_says) {
    make_open(ChipKind::atmel_d5);
    wr(6 * 128 + 0, 0x01);
    wr(7 * 128 + 1, 0x02);  // another page: the load ends, the byte is lost
    wr(6 * 128 + 2, 0x03);  // the cycle runs
    wait_us(cycle_us() + 1);
    EXPECT_EQ(rd(6 * 128 + 0), 0x01);
    EXPECT_NE(rd(6 * 128 + 2), 0x03);
    EXPECT_EQ(rd(7 * 128 + 1), 0xFF);

    make_open(ChipKind::sst_07);
    wr(6 * 128 + 0, 0x01);
    wr(7 * 128 + 1, 0x02);  // the page of the last byte is the one written
    wait_us(timeout_us() + cycle_us());
    EXPECT_EQ(rd(6 * 128 + 0), 0xFF);
    EXPECT_EQ(rd(7 * 128 + 0), 0x01);
    EXPECT_EQ(rd(7 * 128 + 1), 0x02);
}

TEST_F(FlashBusTest, a_whole_programming_pass_writes_the_image_and_leaves_protection_on) {
    for (const ChipKind k : all_kinds) {
        make_chip(k, true);
        const auto image = pattern_image(static_cast<uint8_t>(k));
        programming_pass(image);
        wait_us(500);
        EXPECT_EQ(chip().contents(), image) << name(k);
        EXPECT_TRUE(chip().protection_on(m().now_ns())) << name(k);
        EXPECT_EQ(chip().pages_written(), 1025) << name(k);  // page 0 twice
        EXPECT_EQ(chip().passes_begun(), 1) << name(k);
    }
}

TEST_F(FlashBusTest, hardware_status_names_the_mode_the_page_and_the_gate) {
    FlashConfig f;
    f.kind = ChipKind::winbond_c1;
    f.protection_on = false;
    make_chip(f);
    EXPECT_NE(m().hardware_status().find("flash: read, protection off | A20 open"), std::string::npos);
    write_page(17, 0x00);
    wait_us(400);
    EXPECT_NE(m().hardware_status().find("writing page 18 of 1024"), std::string::npos) << m().hardware_status();
    wait_us(cycle_us());
    id_entry6();
    wait_us(10'000);
    EXPECT_NE(m().hardware_status().find("identification"), std::string::npos) << m().hardware_status();
}

// What a flash access must have, taken away one at a time: each is the
// board's fault, for a read and for a write alike.
TEST_F(FlashBusTest, an_access_without_flat_limits_an_open_gate_or_masked_interrupts_is_a_fault) {
    struct Condition {
        const char* what;
        std::function<void()> spoil;
    };
    const Condition conditions[] = {
        {"with interrupts enabled", [this] { m().cpu().interrupts_enabled = true; }},
        {"with the A20 gate closed",
         [this] {
             kbc_ready();
             out8(0x64, 0xD1);
             kbc_ready();
             out8(0x60, 0xDD);
             kbc_ready();
         }},
        {"without 4 GB segment limits", [this] { m().cpu().es_flat = false; }},
    };
    for (const Condition& c : conditions) {
        for (const bool write : {false, true}) {
            make_chip(ChipKind::atmel_d5);
            c.spoil();
            try {
                if (write) {
                    wr(0x5555, 0xAA);
                } else {
                    rd(0x5555);
                }
                ADD_FAILURE() << c.what << (write ? ", write" : ", read") << ": no fault";
            } catch (const board::Fault& fault) {
                EXPECT_EQ(std::string(fault.what()), std::string("flash access at 0xFFFE5555 ") + c.what);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Faults.

TEST_F(FlashBusTest, failing_passes_come_out_wrong_at_their_offset_and_the_next_pass_is_right) {
    for (const uint32_t offset : {0x00005u, 0x10040u, 0x1FFFEu}) {
        FlashConfig f;
        f.kind = ChipKind::winbond_c1;
        f.fast_write_cycle = true;
        f.faults.failing_passes = 2;
        f.faults.corrupt_offset = offset;
        make_chip(f);
        const auto image = pattern_image(1);
        for (int pass = 1; pass <= 3; ++pass) {
            programming_pass(image);
            wait_us(500);
            std::vector<uint32_t> wrong;
            for (uint32_t i = 0; i < FlashChip::size; ++i) {
                if (chip().contents()[i] != image[i]) wrong.push_back(i);
            }
            if (pass <= 2) {
                EXPECT_EQ(wrong, std::vector<uint32_t>{offset}) << "pass " << pass;
            } else {
                EXPECT_TRUE(wrong.empty()) << "pass " << pass;
            }
        }
        EXPECT_EQ(chip().passes_begun(), 3);
    }
}

TEST_F(FlashBusTest, an_endless_write_cycle_keeps_toggling) {
    FlashConfig f;
    f.kind = ChipKind::atmel_d5;
    f.faults.endless_write_cycle = true;
    make_chip(f);
    protection_disable();
    write_page(0, 0xFF);
    wait_us(5'000'000);
    EXPECT_EQ(poll(0, 0xFF, 1000), -1);
    EXPECT_EQ(chip().mode(m().now_ns()), FlashChip::Mode::writing);
}

// Transient faults count the disables sent on the bus, taken or not.
class TransientFaultTest : public FlashBusTest {
protected:
    void make_faulty(const board::FlashFaults& faults) {
        FlashConfig f;
        f.kind = ChipKind::winbond_c1;
        f.faults = faults;
        make_chip(f);
    }
    // The disable, its erased page 0 and the whole cycle: the next pass.
    void begin_pass() {
        protection_disable();
        write_page(0, 0xFF);
        wait_us(timeout_us() + cycle_us() + 1);
    }
    FlashChip::Mode mode() { return chip().mode(m().now_ns()); }
};

TEST_F(TransientFaultTest, a_disable_sent_to_a_busy_part_counts_as_a_pass_and_is_recorded_as_dropped) {
    make_faulty({});
    begin_pass();
    write_page(9, 0x11);
    wait_us(timeout_us() + 10);
    ASSERT_EQ(mode(), FlashChip::Mode::writing);
    protection_disable();
    write_page(10, 0x22);
    EXPECT_EQ(chip().passes_sent(), 2);
    EXPECT_EQ(chip().passes_begun(), 1);
    const auto& dropped = chip().dropped_while_busy();
    ASSERT_EQ(dropped.size(), 6u + 128u);
    for (size_t i = 0; i < dropped.size(); ++i) EXPECT_EQ(dropped[i].command, i < 6) << i;
    EXPECT_EQ(dropped[0].offset, 0x5555u);
    EXPECT_EQ(dropped[6].offset, 10u * 128);
    EXPECT_GT(dropped[6].time_ns, dropped[0].time_ns);
}

// A drop says where it fell: before the first disable (start-up), inside
// a pass, or after the page behind the prefix ended it.
TEST_F(TransientFaultTest, each_drop_names_its_pass_and_whether_the_pass_had_ended) {
    make_faulty({});
    chip().contents()[0x5555] = 0;
    write_page(0xAA, 0x11);  // protection is on: nothing loads, nothing drops
    begin_pass();
    write_page(9, 0x11);
    wait_us(timeout_us() + 10);
    wr(0x5555, 0xAA);  // in pass 1, the part busy with page 9
    wait_us(cycle_us());
    for (const auto& [offset, value] :
         std::vector<std::pair<uint32_t, uint8_t>>{{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0xA0}}) {
        wr(offset, value);
    }
    write_page(1023, 0x22);
    wait_us(timeout_us() + cycle_us() + 1);  // the prefix's page ends the pass
    for (const auto& [offset, value] :
         std::vector<std::pair<uint32_t, uint8_t>>{{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0xA0}}) {
        wr(offset, value);
    }
    write_page(5, 0x33);
    wait_us(timeout_us() + 10);
    wr(0x5555, 0xAA);  // after pass 1, busy with a page outside it
    const auto& dropped = chip().dropped_while_busy();
    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_EQ(dropped[0].pass, 1);
    EXPECT_TRUE(dropped[0].in_pass);
    EXPECT_EQ(dropped[1].pass, 1);
    EXPECT_FALSE(dropped[1].in_pass);

    FlashConfig open;
    open.kind = ChipKind::winbond_c1;
    open.protection_on = false;
    make_chip(open);
    write_page(0xAA, 0x11);
    wait_us(timeout_us() + 10);
    wr(0x5555, 0x90);
    ASSERT_EQ(chip().dropped_while_busy().size(), 1u);
    EXPECT_EQ(chip().dropped_while_busy()[0].pass, 0);
}

// The Nth write cycle from power-on, refused ones and the disable's too.
TEST_F(TransientFaultTest, the_nth_cycle_is_slow_or_never_ends) {
    for (const bool endless : {false, true}) {
        board::FlashFaults f;
        f.slow_cycles = {{2, 30, endless}};
        make_faulty(f);
        begin_pass();  // cycle 1: the disable's page 0
        write_page(9, 0x33);
        const uint64_t t0 = m().now_ns();
        const int polls = poll(9, 0x33, endless ? 100'000 : 1'000'000);
        if (endless) {
            EXPECT_EQ(polls, -1);
            EXPECT_EQ(chip().mode(m().now_ns()), FlashChip::Mode::writing);
        } else {
            ASSERT_GT(polls, 0);
            EXPECT_GE((m().now_ns() - t0) / 1000, timeout_us() + cycle_us() + 30'000);
        }
    }
}

TEST_F(TransientFaultTest, a_hanging_page_ends_at_the_next_write_which_the_part_takes) {
    board::FlashFaults f;
    f.hangs = {{2, 9}};
    make_faulty(f);
    begin_pass();
    write_page(9, 0x11);  // pass 1: a normal cycle
    wait_us(timeout_us() + cycle_us() + 1);
    EXPECT_EQ(rd(9 * 128), 0x11);
    begin_pass();
    write_page(9, 0x33);
    wait_us(5'000'000);
    EXPECT_EQ(mode(), FlashChip::Mode::writing);
    EXPECT_EQ(poll(9, 0x33, 1000), -1);
    wr(12 * 128, 0x44);
    EXPECT_EQ(mode(), FlashChip::Mode::loading);
    EXPECT_EQ(chip().contents()[9 * 128], 0x33);
    wait_us(timeout_us() + cycle_us() + 1);
    EXPECT_EQ(rd(12 * 128), 0x44);
    EXPECT_TRUE(chip().dropped_while_busy().empty());
}

TEST_F(TransientFaultTest, a_slow_page_takes_longer_in_its_passes_or_in_every_pass) {
    struct Case {
        std::vector<board::FlashFaults::SlowPage> slow;
        std::array<uint32_t, 3> extra_ms;  // in passes 1, 2 and 3
    };
    const Case cases[] = {
        {{{2, 9, 30}}, {0, 30, 0}},
        {{{board::every_pass, 9, 30}}, {30, 30, 30}},
        {{{1, 9, 30}, {3, 9, 20}}, {30, 0, 20}},
        // Two of one pass add up; another page's leaves this one alone.
        {{{2, 9, 30}, {2, 9, 20}, {2, 10, 500}}, {0, 50, 0}},
    };
    for (const Case& c : cases) {
        board::FlashFaults f;
        f.slow_pages = c.slow;
        make_faulty(f);
        for (int n = 1; n <= 3; ++n) {
            begin_pass();
            write_page(9, static_cast<uint8_t>(n));
            const uint64_t t0 = m().now_ns();
            ASSERT_GT(poll(9, static_cast<uint8_t>(n)), 0);
            const uint64_t took_us = (m().now_ns() - t0) / 1000;
            const uint64_t extra_us = c.extra_ms[n - 1] * 1000;
            EXPECT_GE(took_us, timeout_us() + cycle_us() + extra_us) << c.slow.size() << " pass " << n;
            EXPECT_LT(took_us, timeout_us() + cycle_us() + extra_us + 50) << c.slow.size() << " pass " << n;
        }
    }
}

TEST_F(TransientFaultTest, bits_stuck_in_a_pass_end_at_the_next_disable_or_when_the_bridge_closes_writes) {
    board::FlashFaults f;
    f.stuck_in_passes = {{2, 0x100, 0x81, 0x01}};
    make_faulty(f);
    chip().contents()[0x100] = 0xF0;
    begin_pass();
    EXPECT_EQ(rd(0x100), 0xF0);
    begin_pass();
    EXPECT_EQ(rd(0x100), 0x71);
    begin_pass();
    EXPECT_EQ(rd(0x100), 0xF0);

    make_faulty(f);
    chip().contents()[0x100] = 0xF0;
    begin_pass();
    begin_pass();
    EXPECT_EQ(rd(0x100), 0x71);
    set_bios_control(bios_control() & ~0x04);
    EXPECT_EQ(rd(0x100), 0xF0);
}

TEST_F(FlashBusTest, stuck_bits_read_as_stuck_whatever_is_programmed) {
    FlashConfig f;
    f.kind = ChipKind::sst_07;
    f.protection_on = false;
    f.faults.stuck = {{0x100, 0x81, 0x01}};
    make_chip(f);
    write_page(2, 0xF0);
    wait_us(timeout_us() + cycle_us());
    EXPECT_EQ(rd(0x100), 0x71);
    EXPECT_EQ(rd(0x101), 0xF0);
    EXPECT_EQ(chip().contents()[0x100], 0xF0);  // the cell holds what was written
}

TEST_F(FlashBusTest, behind_the_write_protect_jumper_no_write_reaches_the_part) {
    FlashConfig f;
    f.kind = ChipKind::atmel_d5;
    f.faults.write_protect_jumper = true;
    make_chip(f);
    fill_contents(2);
    const auto before = chip().contents();
    EXPECT_EQ(codes_after(Entry::three), array_codes());
    protection_disable();
    write_page(0, 0xFF);
    wait_us(30'000);
    EXPECT_EQ(chip().contents(), before);
    EXPECT_EQ(chip().passes_begun(), 0);
}

TEST_F(FlashBusTest, the_unknown_part_takes_no_command_and_no_data) {
    make_chip(ChipKind::unknown);
    fill_contents(4);
    const auto before = chip().contents();
    protection_disable();
    write_page(0, 0x00);
    wait_us(30'000);
    EXPECT_EQ(chip().contents(), before);
    EXPECT_EQ(rd(5), before[5]);
}

}  // namespace
