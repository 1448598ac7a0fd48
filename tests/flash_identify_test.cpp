// check_hardware: the bridge, then the flash part's codes in up to two
// passes, with the bus accesses, the waits and the interrupt flag.
#include <algorithm>

#include "flash_fixture.h"
#include "program/flash/identify.h"
#include "program/hw/access.h"
#include "program/hw/timebase.h"

namespace {

using Lines = std::vector<std::string>;
using board::ChipKind;

const Lines timer_reading = {"out8 43 6", "delay", "in8 40", "delay", "in8 40", "delay"};

// Each delay_10ms, however many readings it took, becomes "wait".
Lines with_waits(const Lines& in) {
    Lines out;
    for (size_t i = 0; i < in.size();) {
        if (i + timer_reading.size() <= in.size() &&
            std::equal(timer_reading.begin(), timer_reading.end(), in.begin() + i)) {
            if (out.empty() || out.back() != "wait") out.push_back("wait");
            i += timer_reading.size();
        } else {
            out.push_back(in[i++]);
        }
    }
    return out;
}

// The settle after a sequence's last byte, with a look at the toggle bit
// of page 0xAA's last byte before it and after it.
const Lines settle = {"rd8 FFFE557F", "rd8 FFFE557F", "wait", "rd8 FFFE557F", "rd8 FFFE557F"};

Lines identification_pass(bool six_writes) {
    Lines l = {"wr8 FFFE5555 AA", "delay", "wr8 FFFE2AAA 55", "delay"};
    if (six_writes) {
        l.insert(l.end(), {"wr8 FFFE5555 80", "delay", "wr8 FFFE5555 AA", "delay", "wr8 FFFE2AAA 55", "delay",
                           "wr8 FFFE5555 60"});
    } else {
        l.push_back("wr8 FFFE5555 90");
    }
    l.insert(l.end(), settle.begin(), settle.end());
    l.insert(l.end(), {"rd8 FFFE0000", "delay", "rd8 FFFE0001", "delay", "wr8 FFFE5555 AA", "delay", "wr8 FFFE2AAA 55",
                       "delay", "wr8 FFFE5555 F0"});
    l.insert(l.end(), settle.begin(), settle.end());
    return l;
}

// The two pages that the entry sequences address, read as dwords: before
// the first command to keep them, after an accepted identification to look.
Lines command_page_reads() {
    Lines l;
    for (const uint32_t base : {0xFFFE2A80u, 0xFFFE5500u}) {
        for (uint32_t i = 0; i < 128; i += 4) {
            char b[24];
            std::snprintf(b, sizeof b, "rd32 %X", base + i);
            l.push_back(b);
        }
    }
    return l;
}

bool is_flash_access(const board::TraceEvent& e) {
    return e.kind == board::TraceEvent::Kind::flash_read || e.kind == board::TraceEvent::Kind::flash_write;
}

bool touches_cfe(const board::TraceEvent& e) {
    return (e.kind == board::TraceEvent::Kind::port_read || e.kind == board::TraceEvent::Kind::port_write) &&
           e.address == board::PciHost::data_port_of(board::PciHost::bios_control_offset);
}

bool writes_config_address(const board::TraceEvent& e) {
    return e.kind == board::TraceEvent::Kind::port_write && e.address == board::PciHost::config_address_port;
}

}  // namespace

class IdentifyTest : public FlashTest {
protected:
    void make_chip_board(ChipKind kind) {
        board::Config c;
        c.flash.kind = kind;
        make_flash_board(c);
    }
    // The trace from the first write to the flash on, waits collapsed.
    Lines flash_side() { return with_waits(lines(find("wr8 FFFE5555 AA"))); }
    double elapsed_ms(uint64_t from_ns) { return (m().now_ns() - from_ns) / 1e6; }
};

TEST_F(IdentifyTest, each_accepted_part_is_accepted_in_its_own_pass) {
    struct Case {
        ChipKind kind;
        bool second_pass;
        bool looks_again;  // it may have taken the first entry as a page load
    };
    for (const Case c : {Case{ChipKind::atmel_d5, false, false}, Case{ChipKind::atmel_35, false, false},
                         Case{ChipKind::sst_07, true, false}, Case{ChipKind::winbond_c1, true, true}}) {
        SCOPED_TRACE(board::chip_traits(c.kind).part);
        make_chip_board(c.kind);
        const uint8_t control = m().pci().bios_control();
        const uint64_t start = m().now_ns();
        EXPECT_EQ(check_hardware(state().save_buffer), HardwareCheck::passed);

        Lines expected = identification_pass(false);
        if (c.second_pass) {
            const Lines six = identification_pass(true);
            expected.insert(expected.end(), six.begin(), six.end());
        }
        // Where the part is now: offsets 0 and 1 as before any command.
        expected.push_back("rd16 FFFE0000");
        const Lines reads = command_page_reads();
        if (c.looks_again) expected.insert(expected.end(), reads.begin(), reads.end());
        char close[16];
        std::snprintf(close, sizeof close, "out8 CFE %X", control);
        expected.insert(expected.end(), {close, "delay"});
        EXPECT_EQ(flash_side(), expected);
        // A look at the toggle bit, then the pages and offsets 0 and 1,
        // before the first command, right after the bridge was opened.
        Lines copy = {"rd8 FFFE557F", "rd8 FFFE557F"};
        copy.insert(copy.end(), reads.begin(), reads.end());
        copy.push_back("rd16 FFFE0000");
        const size_t first_write = find("wr8 FFFE5555 AA");
        EXPECT_EQ(lines(first_write - copy.size(), copy.size()), copy);
        EXPECT_EQ(lines(first_write - copy.size() - 2, 2), (Lines{"out8 CFE 47", "delay"}));

        // Two waits of 10.06 ms in a pass, a little bus time besides.
        const double pass_ms = 2 * 12000 / 1193.182;
        const double passes = c.second_pass ? 2 : 1;
        EXPECT_GE(elapsed_ms(start), passes * pass_ms);
        EXPECT_LT(elapsed_ms(start), passes * pass_ms + 1.0);

        EXPECT_TRUE(interrupts_off_throughout(1));
        EXPECT_TRUE(interrupts_enabled());
        EXPECT_EQ(m().pci().bios_control(), control);
        EXPECT_EQ(m().flash().mode(m().now_ns()), board::FlashChip::Mode::read);
    }
}

// A part that knows no command shows its array at offsets 0 and 1 in both
// passes. Only the pairs of the table, each for its own pass, end the
// identification; and since the part showed them before any command and
// shows them still, nothing says that they are codes: it is refused all
// the same, as a part stuck in identification mode must be.
TEST_F(IdentifyTest, codes_count_only_as_the_pairs_of_the_table_and_never_when_the_part_never_changed) {
    struct Case {
        uint8_t manufacturer, device;
        bool matched;
        int passes;
    };
    const Case cases[] = {
        {0x1F, 0xD5, true, 1},  {0x1F, 0x35, true, 1},  {0xBF, 0x07, true, 2},
        {0xDA, 0xC1, true, 2},  {0x1F, 0x07, false, 2}, {0xBF, 0xD5, false, 2},
        {0xD5, 0x1F, false, 2}, {0xDA, 0x35, false, 2}, {0xFF, 0xFF, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.manufacturer) << "/" << int(c.device));
        make_chip_board(ChipKind::unknown);
        m().flash().contents()[0] = c.manufacturer;
        m().flash().contents()[1] = c.device;
        EXPECT_EQ(check_hardware(state().save_buffer), HardwareCheck::flash_not_accepted);
        EXPECT_EQ(find("wr8 FFFE5555 60") < m().trace().events().size(), c.passes == 2);
        // A matched pair makes it look at offsets 0 and 1 again.
        const size_t at_rest = find("rd16 FFFE0000");
        EXPECT_EQ(find("rd16 FFFE0000", at_rest + 1) < m().trace().events().size(), c.matched);
        EXPECT_TRUE(interrupts_enabled());
    }
}

TEST_F(IdentifyTest, an_unknown_part_is_refused_after_both_passes_with_the_part_back_in_read_mode) {
    make_chip_board(ChipKind::unknown);
    const uint64_t start = m().now_ns();
    EXPECT_EQ(check_hardware(state().save_buffer), HardwareCheck::flash_not_accepted);
    Lines expected = identification_pass(false);
    const Lines six = identification_pass(true);
    expected.insert(expected.end(), six.begin(), six.end());
    expected.insert(expected.end(), {"out8 CFE 3", "delay"});
    EXPECT_EQ(flash_side(), expected);
    EXPECT_GE(elapsed_ms(start), 4 * 12000 / 1193.182);
    EXPECT_LT(elapsed_ms(start), 4 * 12000 / 1193.182 + 1.0);
    EXPECT_TRUE(interrupts_enabled());
}

TEST_F(IdentifyTest, a_board_without_the_triton_bridge_is_refused_before_the_flash_is_touched) {
    for (const auto bridge : {board::Bridge::other_device, board::Bridge::none}) {
        board::Config c;
        c.bridge = bridge;
        make_flash_board(c);
        EXPECT_EQ(check_hardware(state().save_buffer), HardwareCheck::not_triton);
        EXPECT_EQ(count_if(is_flash_access), 0u);
        EXPECT_EQ(count_if(touches_cfe), 0u);
        EXPECT_EQ(count_if(writes_config_address), 1u);
        EXPECT_EQ(lines().back(), "delay");
        EXPECT_EQ(lines().end()[-2], "in32 CFC");
        EXPECT_TRUE(interrupts_enabled());
        // The preamble's steps took effect all the same.
        EXPECT_TRUE(m().kbc().a20_enabled());
        EXPECT_TRUE(m().cpu().es_flat);
    }
}

TEST_F(IdentifyTest, config_address_keeps_its_reserved_bits_in_both_selections) {
    using board::PciHost;
    constexpr auto select_bridge = PciHost::select_isa_bridge;
    constexpr uint32_t select_bridge_control = PciHost::select_isa_bridge(PciHost::bios_control_offset);
    for (const uint32_t reserved : {0x00000000u, 0x7F000003u, 0x41000002u}) {
        board::Config c;
        c.config_address_reserved = reserved;
        make_flash_board(c);
        ASSERT_EQ(check_hardware(state().save_buffer), HardwareCheck::passed);
        std::vector<uint32_t> written;
        for (const auto& e : m().trace().events()) {
            if (writes_config_address(e)) written.push_back(e.value);
        }
        EXPECT_EQ(written, (std::vector<uint32_t>{reserved | select_bridge(0x00), reserved | select_bridge_control}));

        // A later access selects the control register in one write.
        m().trace().clear();
        open_flash_access();
        close_flash_access();
        written.clear();
        for (const auto& e : m().trace().events()) {
            if (writes_config_address(e)) written.push_back(e.value);
        }
        EXPECT_EQ(written, (std::vector<uint32_t>{reserved | select_bridge_control}));
    }
}

// A part whose protection is off takes an entry it does not know as page
// loads at the command addresses; start-up puts those pages back.
class UnprotectedIdentifyTest : public IdentifyTest {
protected:
    void make_open_board(ChipKind kind, board::FlashFaults faults = {}) {
        board::Config c;
        c.flash.kind = kind;
        c.flash.protection_on = false;
        c.flash.faults = faults;
        make_flash_board(c);
        for (size_t i = 0; i < board::FlashChip::size; ++i) {
            m().flash().contents()[i] = static_cast<uint8_t>(i * 13 + (i >> 7));
        }
        before_ = m().flash().contents();
    }
    // From the first compare read on, the polls of a page collapsed to one.
    Lines after_identification() {
        Lines out;
        for (const auto& l : lines(find("rd32 FFFE2A80", find("wr8 FFFE5555 60")))) {
            if (l.rfind("rd16", 0) == 0 && !out.empty() && out.back() == l) continue;
            out.push_back(l);
        }
        return out;
    }
    std::vector<uint8_t> before_;
};

TEST_F(UnprotectedIdentifyTest, every_accepted_part_keeps_every_byte) {
    for (const ChipKind kind : board::page_write_kinds()) {
        SCOPED_TRACE(board::chip_traits(kind).part);
        make_open_board(kind);
        EXPECT_EQ(check_hardware(state().save_buffer), HardwareCheck::passed);
        EXPECT_EQ(m().flash().contents(), before_);
        // Only the Winbond part meets an entry it does not know; the page
        // that took it is written back, which turns the protection on.
        const bool rewritten = kind == ChipKind::winbond_c1;
        EXPECT_EQ(find("wr8 FFFE5555 A0") < m().trace().events().size(), rewritten);
        EXPECT_EQ(m().flash().protection_on(m().now_ns()), rewritten);
        EXPECT_TRUE(interrupts_enabled());
    }
}

TEST_F(UnprotectedIdentifyTest, the_winbond_part_gets_page_0xaa_back_behind_the_prefix_polled_and_compared) {
    make_open_board(ChipKind::winbond_c1);
    ASSERT_EQ(check_hardware(state().save_buffer), HardwareCheck::passed);
    const Lines reads = command_page_reads();
    Lines expected(reads.begin(), reads.begin() + 32);  // page 0x55 as it was
    expected.push_back("rd32 FFFE5500");                // page 0xAA differs at once
    for (const char* c : {"wr8 FFFE5555 AA", "wr8 FFFE2AAA 55", "wr8 FFFE5555 A0"}) {
        expected.insert(expected.end(), {c, "delay"});
    }
    for (uint32_t i = 0; i < 128; ++i) {
        char b[24];
        std::snprintf(b, sizeof b, "wr8 %X %X", 0xFFFE5500 + i, before_[0x5500 + i]);
        expected.push_back(b);
    }
    expected.insert(expected.end(), {"delay", "rd16 FFFE557E"});
    expected.insert(expected.end(), reads.begin() + 32, reads.end());
    expected.insert(expected.end(), {"out8 CFE 3", "delay"});
    EXPECT_EQ(after_identification(), expected);
}

TEST_F(UnprotectedIdentifyTest, both_pages_are_written_back_when_both_changed) {
    make_open_board(ChipKind::winbond_c1);
    // A part that also took a byte of the entry into page 0x55.
    bool hit = false;
    on().on_flash_write = [&] {
        if (!hit) m().flash().contents()[0x2A80 + 0x2A] ^= 0x5A;
        hit = true;
    };
    ASSERT_EQ(check_hardware(state().save_buffer), HardwareCheck::passed);
    EXPECT_EQ(m().flash().contents(), before_);
    size_t prefixes = 0;
    for (size_t at = 0; (at = find("wr8 FFFE5555 A0", at)) < m().trace().events().size(); ++at) ++prefixes;
    EXPECT_EQ(prefixes, 2u);
    char first_byte[24];
    std::snprintf(first_byte, sizeof first_byte, "wr8 FFFE2A80 %X", before_[0x2A80]);
    EXPECT_LT(find(first_byte), m().trace().events().size());
}

// The Winbond part takes the short entry's first byte as a page load, and
// the entry's last byte meets that load's cycle: the one drop the fixed
// writes force. However long the cycle, nothing more is sent until it has
// ended, and the page goes back; a cycle that never ends gets nothing more
// at all, and the part is refused.
TEST_F(UnprotectedIdentifyTest, a_write_cycle_that_the_short_entry_began_is_waited_out_before_the_exit) {
    struct Case {
        const char* name;
        uint32_t extra_ms;
        bool endless;
    };
    for (const Case c : {Case{"as published", 0, false}, Case{"30 ms late", 30, false}, Case{"3 s late", 3000, false},
                         Case{"endless", 0, true}}) {
        SCOPED_TRACE(c.name);
        board::FlashFaults slow;
        slow.slow_cycles = {{1, c.extra_ms, c.endless}};
        make_open_board(ChipKind::winbond_c1, slow);
        // Millions of polls: the writes counted as they come, not kept.
        m().trace().enabled = false;
        size_t writes = 0;
        board::Listener bus(m(), board::every_trace_kind);
        bus.on_bus = [&](const board::TraceEvent& e) { writes += e.kind == board::TraceEvent::Kind::flash_write; };
        const uint64_t start = m().now_ns();
        EXPECT_EQ(check_hardware(state().save_buffer),
                  c.endless ? HardwareCheck::flash_not_accepted : HardwareCheck::passed);
        const auto& dropped = m().flash().dropped_while_busy();
        ASSERT_EQ(dropped.size(), 1u);
        EXPECT_EQ(dropped[0].offset, 0x5555u);
        EXPECT_EQ(dropped[0].value, 0x90);
        if (c.endless) {
            // The entry's three writes, then only reads until it gives up,
            // some 13.5 s later, with the part still writing.
            EXPECT_EQ(writes, 3u);
            EXPECT_GT(m().now_ns() - start, 13'000'000'000u);
            EXPECT_EQ(m().flash().mode(m().now_ns()), board::FlashChip::Mode::writing);
        } else {
            EXPECT_EQ(m().flash().contents(), before_);
            EXPECT_GT(m().now_ns() - start, c.extra_ms * 1'000'000);
        }
        EXPECT_TRUE(interrupts_enabled());
    }
}

// A part that something before left in a write cycle answers status and
// drops commands: start-up waits for it before it copies anything or sends
// its first command, and refuses one that never ends, sending it nothing.
TEST_F(UnprotectedIdentifyTest, a_part_found_writing_is_waited_for_before_the_copy_and_the_first_command) {
    for (const bool endless : {false, true}) {
        SCOPED_TRACE(endless ? "endless" : "3 s");
        board::FlashFaults slow;
        slow.slow_cycles = {{1, 3000, endless}};
        make_open_board(ChipKind::atmel_d5, slow);
        // A page write that a program before this one began.
        m().flash().write(0x1000, 0x12, m().now_ns());
        before_[0x1000] = 0x12;
        m().trace().enabled = false;
        size_t writes = 0;
        board::Listener bus(m(), board::every_trace_kind);
        bus.on_bus = [&](const board::TraceEvent& e) { writes += e.kind == board::TraceEvent::Kind::flash_write; };
        EXPECT_EQ(check_hardware(state().save_buffer),
                  endless ? HardwareCheck::flash_not_accepted : HardwareCheck::passed);
        EXPECT_TRUE(m().flash().dropped_while_busy().empty());
        if (endless) {
            EXPECT_EQ(writes, 0u);
        } else {
            // Bytes of the page that were not loaded come out indeterminate.
            for (uint32_t i = 0; i < board::FlashChip::size; ++i) {
                if (i / 128 == 0x1000 / 128) continue;
                ASSERT_EQ(m().flash().contents()[i], before_[i]) << i;
            }
            EXPECT_EQ(m().flash().contents()[0x1000], 0x12);
        }
        EXPECT_TRUE(interrupts_enabled());
    }
}
