// PCI configuration mechanism 1 and the Triton bridge as the bus sees them:
// identification dwords, CONFIG_ADDRESS and its reserved bits, the BIOS
// control byte that decodes and write-enables the flash, and the reset
// control register.
#include "board_bus.h"

namespace {

using board::Config;
using board::ResetKind;
using board::RunEnded;

class PciTest : public BusTest {
protected:
    void make_with(Config::Bridge bridge, uint32_t reserved = 0) {
        Config c;
        c.bridge = bridge;
        c.config_address_reserved = reserved;
        make_board(c);
    }
    // Whether out8(0xCF9, value) reset the board.
    bool resets(uint8_t value) {
        try {
            out8(0xCF9, value);
        } catch (const RunEnded& end) {
            EXPECT_EQ(end.kind, RunEnded::Kind::reset);
            return true;
        }
        return false;
    }
};

TEST_F(PciTest, the_triton_answers_at_0_7_0_and_the_host_bridge_at_0_0_0) {
    EXPECT_EQ(config_read(7, 0, 0x00), 0x122E8086u);
    EXPECT_EQ(config_read(0, 0, 0x00), 0x122D8086u);
    EXPECT_EQ(config_read(7, 1, 0x00), 0x12308086u);     // its IDE function
    EXPECT_EQ(config_read(7, 0, 0x08) >> 8, 0x060100u);  // class: PCI-to-ISA bridge
    EXPECT_EQ(config_read(3, 0, 0x00), 0xFFFFFFFFu);     // nothing in slot 3
}

TEST_F(PciTest, another_bridge_answers_with_its_own_id_and_a_missing_one_with_all_ones) {
    make_with(Config::Bridge::other_device);
    EXPECT_EQ(config_read(7, 0, 0x00), 0x70008086u);
    make_with(Config::Bridge::none);
    EXPECT_EQ(config_read(7, 0, 0x00), 0xFFFFFFFFu);
    EXPECT_EQ(config_read(0, 0, 0x00), 0x122D8086u);
}

TEST_F(PciTest, config_data_without_the_enable_bit_reads_all_ones) {
    out32(0xCF8, 0x00003800);
    EXPECT_EQ(in32(0xCFC), 0xFFFFFFFFu);
}

TEST_F(PciTest, config_address_reads_back_what_was_written) {
    out32(0xCF8, 0x8000384C);
    EXPECT_EQ(in32(0xCF8), 0x8000384Cu);
    out32(0xCF8, 0x00000000);
    EXPECT_EQ(in32(0xCF8), 0x00000000u);
}

TEST_F(PciTest, configured_reserved_bits_read_back_as_set_whatever_is_written) {
    make_with(Config::Bridge::triton, 0x7F000003);
    out32(0xCF8, 0x80003800);
    EXPECT_EQ(in32(0xCF8), 0xFF003803u);
    EXPECT_EQ(in32(0xCFC), 0x122E8086u);  // the selection ignores them
    make_with(Config::Bridge::triton, 0x01000002);
    out32(0xCF8, 0x0);
    EXPECT_EQ(in32(0xCF8), 0x01000002u);
}

TEST_F(PciTest, only_32_bit_accesses_reach_config_address) {
    out32(0xCF8, 0x80003800);
    out8(0xCF8, 0x12);  // an ISA cycle: CONFIG_ADDRESS keeps its value
    EXPECT_EQ(in32(0xCF8), 0x80003800u);
    EXPECT_EQ(in8(0xCF8), 0xFF);
}

TEST_F(PciTest, the_bios_control_byte_starts_at_its_documented_default_and_takes_any_value) {
    EXPECT_EQ(bios_control(), 0x03);  // RTC and keyboard controller decoded; no BIOS bits
    out32(0xCF8, 0x8000384C);
    EXPECT_EQ(in32(0xCFC), 0x0003004Du);  // 0x4C: ISA recovery timer
    set_bios_control(0x47);
    EXPECT_EQ(bios_control(), 0x47);
    EXPECT_EQ(m().pci().bios_control(), 0x47);
    set_bios_control(0x03);
    EXPECT_EQ(bios_control(), 0x03);
}

TEST_F(PciTest, the_id_dword_cannot_be_written) {
    out32(0xCF8, 0x80003800);
    out32(0xCFC, 0x12345678);
    EXPECT_EQ(in32(0xCFC), 0x122E8086u);
}

TEST_F(PciTest, the_lower_64k_of_the_window_reach_the_chip_only_with_bit_0x40) {
    m().flash().contents()[0x0000] = 0x11;
    m().flash().contents()[0x1FFFF] = 0x22;
    flat_and_quiet();
    open_a20();
    EXPECT_EQ(rd(0x0000), 0xFF);   // nobody drives the bus
    EXPECT_EQ(rd(0x1FFFF), 0x22);  // the top 64 KB are always decoded
    set_bios_control(0x43);
    EXPECT_EQ(rd(0x0000), 0x11);
    EXPECT_EQ(rd(0xFFFF), 0xFF);
}

TEST_F(PciTest, write_cycles_reach_the_chip_only_with_bit_0x04) {
    flat_and_quiet();
    open_a20();
    set_bios_control(0x43);
    id_entry3();
    wait_us(20);
    EXPECT_EQ(rd(0), 0xFF);  // the entry never reached the part
    set_bios_control(0x47);
    id_entry3();
    wait_us(20);
    EXPECT_EQ(rd(0), 0x1F);
    EXPECT_EQ(rd(1), 0xD5);
}

TEST_F(PciTest, zero_then_six_to_0xcf9_is_a_hard_reset) {
    EXPECT_FALSE(resets(0x00));
    EXPECT_TRUE(resets(0x06));
    EXPECT_EQ(m().pci().last_reset(), ResetKind::hard);
}

TEST_F(PciTest, a_reset_starts_only_on_bit2_rising_and_bit1_makes_it_hard) {
    EXPECT_FALSE(resets(0x02));  // system reset selected, no edge on bit 2
    EXPECT_EQ(in8(0xCF9), 0x02);
    EXPECT_TRUE(resets(0x06));
    EXPECT_EQ(m().pci().last_reset(), ResetKind::hard);
    make_board({});
    EXPECT_TRUE(resets(0x04));
    EXPECT_EQ(m().pci().last_reset(), ResetKind::soft);
}

TEST_F(PciTest, without_the_bridge_0xcf9_resets_nothing) {
    make_with(Config::Bridge::none);
    EXPECT_FALSE(resets(0x00));
    EXPECT_FALSE(resets(0x06));
    EXPECT_EQ(m().pci().last_reset(), ResetKind::none);
}

}  // namespace
