// Machine access and the bridge's BIOS write enable: the access preamble on
// the bus, the 8042 waits, the timebase and the bridge control register.
#include "flash_fixture.h"
#include "program/hw/access.h"
#include "program/hw/bridge.h"
#include "program/hw/flat_mode.h"
#include "program/hw/kbc8042.h"
#include "program/hw/timebase.h"

namespace {

using Lines = std::vector<std::string>;

// A ready controller may still show "busy" for a read or two after a byte;
// runs of status reads count as one here. Their number has its own test.
Lines without_repeated_status_reads(const Lines& in) {
    Lines out;
    for (const auto& l : in) {
        if (l == "in8 64" && !out.empty() && out.back() == "in8 64") continue;
        out.push_back(l);
    }
    return out;
}

const Lines enable_a20_lines = {"in8 64", "out8 64 D1", "delay", "in8 64", "out8 60 DF", "delay", "in8 64"};
const Lines timebase_lines = {"out8 43 34", "delay", "out8 40 0", "delay", "out8 40 0", "delay"};

Lines concat(std::initializer_list<Lines> parts) {
    Lines out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

class AccessTest : public FlashTest {
protected:
    // Sets the bridge control register as firmware would have left it.
    void preset_bridge_control(uint8_t value) {
        using board::PciHost;
        m().port_write(PciHost::config_address_port, 4, PciHost::select_isa_bridge(PciHost::bios_control_offset));
        m().port_write(PciHost::data_port_of(PciHost::bios_control_offset), 1, value);
        m().trace().clear();
    }
};

TEST_F(AccessTest, preamble_opens_a20_twice_goes_flat_starts_the_timer_and_opens_bios_writes) {
    ASSERT_TRUE(interrupts_enabled());
    ASSERT_FALSE(m().kbc().a20_enabled());
    ASSERT_EQ(m().pci().bios_control(), 0x03);  // as the firmware leaves it
    open_flash_access();

    const Lines open_write = {"in32 CF8", "delay", "out32 CF8 8000384C", "delay",
                              "in8 CFE",  "delay", "out8 CFE 47",        "delay"};
    EXPECT_EQ(without_repeated_status_reads(lines()),
              without_repeated_status_reads(concat({enable_a20_lines, enable_a20_lines, timebase_lines, open_write})));
    EXPECT_TRUE(interrupts_off_throughout());
    EXPECT_FALSE(interrupts_enabled());
    EXPECT_TRUE(m().kbc().a20_enabled());
    EXPECT_TRUE(m().cpu().ds_flat);
    EXPECT_TRUE(m().cpu().es_flat);
    EXPECT_EQ(m().cpu().gdtr_limit, 0x000F);
    EXPECT_EQ(m().cpu().flat_descriptor, (std::array<uint8_t, 8>{0xFF, 0xFF, 0x00, 0x00, 0x00, 0x93, 0x8F, 0x00}));
    EXPECT_EQ(m().pci().bios_control(), 0x47);

    m().trace().clear();
    close_flash_access();
    EXPECT_EQ(lines(), (Lines{"out8 CFE 3", "delay"}));
    EXPECT_EQ(m().pci().bios_control(), 0x03);
    EXPECT_TRUE(interrupts_enabled());
}

TEST_F(AccessTest, every_access_loads_the_flat_descriptor_again) {
    enter_flat_mode();
    const uint32_t base = m().cpu().gdtr_base;
    m().cpu().ds_flat = m().cpu().es_flat = false;  // as if a memory manager had reloaded them
    enter_flat_mode();
    EXPECT_TRUE(m().cpu().es_flat);
    EXPECT_EQ(m().cpu().gdtr_base, base);
}

TEST_F(AccessTest, bios_write_bits_are_raised_and_the_old_byte_put_back) {
    struct Case {
        uint8_t before, during;
    };
    for (const Case c : {Case{0x00, 0x44}, Case{0x83, 0xC7}, Case{0x44, 0x44}, Case{0xFF, 0xFF}}) {
        make_flash_board({});
        preset_bridge_control(c.before);
        open_flash_access();
        EXPECT_EQ(m().pci().bios_control(), c.during) << int(c.before);
        char written[16];
        std::snprintf(written, sizeof written, "out8 CFE %X", c.during);
        EXPECT_EQ(lines().end()[-2], written);
        close_flash_access();
        EXPECT_EQ(m().pci().bios_control(), c.before);
    }
}

namespace {

// Runs of equal lines, as (line, how many).
std::vector<std::pair<std::string, size_t>> runs(const Lines& in) {
    std::vector<std::pair<std::string, size_t>> out;
    for (const auto& l : in) {
        if (!out.empty() && out.back().first == l) {
            ++out.back().second;
        } else {
            out.push_back({l, 1});
        }
    }
    return out;
}

}  // namespace

TEST_F(AccessTest, a_stuck_controller_costs_65536_status_reads_per_wait_and_the_access_goes_on) {
    using Stuck = board::KbcStuck;
    using Runs = std::vector<std::pair<std::string, size_t>>;
    const Runs timebase = {{"out8 43 34", 1}, {"delay", 1},     {"out8 40 0", 1},
                           {"delay", 1},      {"out8 40 0", 1}, {"delay", 1}};
    struct Case {
        Stuck stuck;
        Runs a20_runs;  // both enable_a20 runs
    };
    const Case cases[] = {
        // Never ready: each run writes the command anyway and stops.
        {Stuck::always,
         {{"in8 64", 65536}, {"out8 64 D1", 1}, {"delay", 1}, {"in8 64", 65536}, {"out8 64 D1", 1}, {"delay", 1}}},
        // Takes the command, then stays busy: no 0xDF; the second run's
        // first wait runs out as well.
        {Stuck::after_command,
         {{"in8 64", 1}, {"out8 64 D1", 1}, {"delay", 1}, {"in8 64", 2 * 65536}, {"out8 64 D1", 1}, {"delay", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.stuck));
        board::Config config;
        config.kbc_stuck = c.stuck;
        make_flash_board(config);
        prepare_flash_access();
        Runs expected = c.a20_runs;
        expected.insert(expected.end(), timebase.begin(), timebase.end());
        EXPECT_EQ(runs(lines()), expected);
        EXPECT_FALSE(m().kbc().a20_enabled());
        EXPECT_TRUE(m().cpu().es_flat);
        EXPECT_TRUE(interrupts_off_throughout());
    }
}

TEST_F(AccessTest, delay_10ms_ends_at_the_first_reading_12000_ticks_on_across_the_wrap) {
    open_flash_access();
    // Place the first reading's latch on a count of 0x0100, so that the
    // count passes through 0 during the wait.
    uint64_t t = m().now_ns();
    while (m().pit().count(t + 1000) != 0x0100) t += 50;  // the latch is the first port write
    m().advance_ns(t - m().now_ns());
    m().trace().clear();
    const uint64_t start = m().now_ns();
    delay_10ms();

    std::vector<uint16_t> readings;
    const auto& events = m().trace().events();
    for (size_t i = 0; i + 1 < events.size(); ++i) {
        if (events[i].kind == board::TraceEvent::Kind::port_read && events[i].address == 0x40) {
            readings.push_back(static_cast<uint16_t>(events[i].value | events[i + 2].value << 8));
            i += 2;
        }
    }
    ASSERT_GE(readings.size(), 3u);
    ASSERT_EQ(readings.front(), 0x0100);
    bool wrapped = false;
    for (size_t i = 1; i + 1 < readings.size(); ++i) {
        EXPECT_LT(static_cast<uint16_t>(0x0100 - readings[i]), 12000) << i;
        wrapped = wrapped || readings[i] > 0x0100;
    }
    EXPECT_TRUE(wrapped);
    const uint16_t last = static_cast<uint16_t>(0x0100 - readings.back());
    EXPECT_GE(last, 12000);
    EXPECT_LT(last, 12000 + 8);  // one reading is six port accesses, some 7 ticks
    EXPECT_NEAR((m().now_ns() - start) / 1e6, 10.06, 0.02);
    EXPECT_EQ(m().trace().events().size(), 6 * readings.size());
}

TEST_F(AccessTest, ten_milliseconds_are_12000_ticks_down_the_count_modulo_65536) {
    struct Case {
        uint16_t start, now;
        bool elapsed;
    };
    const Case cases[] = {
        {0x0100, 0xD221, false},                                                    // 11999 ticks, through 0
        {0x0100, 0xD220, true},                                                     // 12000
        {0x0100, 0xD21F, true},  {0x0100, 0x0100, false}, {0x0100, 0x00FF, false},  // a tick, without a wrap
        {0x2EE0, 0x0000, true},                                                     // 12000 down to 0 exactly
        {0x2EDF, 0x0000, false}, {0xFFFF, 0xD11F, true},  {0xFFFF, 0xD120, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ten_ms_elapsed(c.start, c.now), c.elapsed) << std::hex << c.start << " " << c.now;
    }
}
