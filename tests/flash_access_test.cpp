// Machine access and the bridge's BIOS write enable: the access preamble on
// the bus, the 8042 waits, the timebase and the bridge control register.
#include "flash/bridge.h"
#include "flash/machine_access.h"
#include "flash_fixture.h"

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
        m().port_write(0xCF8, 4, 0x8000384C);
        m().port_write(0xCFE, 1, value);
        m().trace().clear();
    }
};

TEST_F(AccessTest, preamble_opens_a20_twice_goes_flat_starts_the_timer_and_opens_bios_writes) {
    ASSERT_TRUE(interrupts_enabled());
    ASSERT_FALSE(m().kbc().a20_enabled());
    open_flash_access();

    const Lines open_write = {"in32 CF8", "delay", "out32 CF8 8000384C", "delay",
                              "in8 CFE",  "delay", "out8 CFE 44",        "delay"};
    EXPECT_EQ(without_repeated_status_reads(lines()),
              without_repeated_status_reads(concat({enable_a20_lines, enable_a20_lines, timebase_lines, open_write})));
    EXPECT_TRUE(interrupts_off_throughout());
    EXPECT_FALSE(interrupts_enabled());
    EXPECT_TRUE(m().kbc().a20_enabled());
    EXPECT_TRUE(m().cpu().ds_flat);
    EXPECT_TRUE(m().cpu().es_flat);
    EXPECT_EQ(m().cpu().gdtr_limit, 0x000F);
    EXPECT_EQ(m().pci().bios_control(), 0x44);

    m().trace().clear();
    close_flash_access();
    EXPECT_EQ(lines(), (Lines{"out8 CFE 0", "delay"}));
    EXPECT_EQ(m().pci().bios_control(), 0x00);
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
