// What the restart after an upload meets on the bus: the floppy controllers'
// digital output registers, the CMOS behind 0x70/0x71 with its NMI bit, the
// keyboard controller's buffer, and the reset control register.
#include "board_bus.h"
#include "host/board/services/keys.h"

namespace {

using board::ResetKind;
using board::RunEnded;

class RestartTest : public BusTest {
protected:
    // restart_machine, step by step, on the bare bus.
    RunEnded restart() {
        m().cpu().interrupts_enabled = false;
        out8(0x3F2, 0x00);
        out8(0x372, 0x00);
        for (int l = 0x0E; l <= 0x7F; ++l) {
            if (l == 0x32) continue;
            out8(0x70, static_cast<uint8_t>(l | 0x80));
            io_delay();
            out8(0x71, 0x00);
            io_delay();
        }
        for (;;) {
            const uint8_t status = in8(0x64);
            io_delay();
            if ((status & 0x01) == 0) break;
            in8(0x60);
            for (int i = 0; i < 65536; ++i) io_delay();
        }
        while (true) {
            const uint8_t status = in8(0x64);
            io_delay();
            if ((status & 0x01) != 0) break;
        }
        try {
            out8(0xCF9, 0x00);
            io_delay();
            out8(0xCF9, 0x06);
        } catch (const RunEnded& end) {
            return end;
        }
        ADD_FAILURE() << "no reset";
        return {RunEnded::Kind::halt, 0};
    }
};

TEST_F(RestartTest, the_cmos_is_cleared_above_the_clock_except_the_century_with_nmi_masked) {
    const auto before = m().cmos().bytes();
    m().keyboard().press(board::keys::enter);
    EXPECT_EQ(restart().kind, RunEnded::Kind::reset);
    const auto& after = m().cmos().bytes();
    for (int l = 0; l < 128; ++l) {
        const bool kept = l <= 0x0D || l == 0x32;
        EXPECT_EQ(after[l], kept ? before[l] : 0) << l;
    }
    EXPECT_NE(before[0x32], 0);  // the board's setup has something there to keep
    EXPECT_NE(before[0x10], 0);  // and something to clear
    ASSERT_EQ(m().cmos().writes().size(), 113u);
    for (const auto& w : m().cmos().writes()) EXPECT_TRUE(w.nmi_masked) << int(w.location);
    EXPECT_TRUE(m().cmos().nmi_masked());
}

TEST_F(RestartTest, both_floppy_controllers_get_zero_in_their_output_registers) {
    m().keyboard().press(board::keys::enter);
    restart();
    ASSERT_EQ(m().floppy().writes.size(), 2u);
    EXPECT_EQ(m().floppy().writes[0].port, 0x3F2);
    EXPECT_EQ(m().floppy().writes[1].port, 0x372);
    EXPECT_EQ(m().floppy().primary_dor, 0x00);
    EXPECT_EQ(m().floppy().secondary_dor, 0x00);
}

TEST_F(RestartTest, keys_typed_during_the_upload_are_thrown_away_and_a_new_one_resets_hard) {
    int waits = 0;
    board::Listener listener(m());
    listener.on_key_wait = [&] { ++waits; };
    m().keyboard().press(board::keys::enter);
    for (const uint8_t b : {0x1E, 0x9E, 0x30, 0xB0}) m().kbc().keyboard_sends(b);
    const auto end = restart();
    EXPECT_EQ(end.kind, RunEnded::Kind::reset);
    EXPECT_EQ(m().pci().last_reset(), ResetKind::hard);
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(m().keyboard().keys_left(), 0u);
    EXPECT_EQ(m().kbc().keyboard_bytes_waiting(), 0u);
}

TEST_F(RestartTest, the_cmos_data_port_reads_what_was_written_and_the_status_registers_stay) {
    out8(0x70, 0x40);
    out8(0x71, 0xA5);
    EXPECT_EQ(in8(0x71), 0xA5);
    EXPECT_FALSE(m().cmos().nmi_masked());
    out8(0x70, 0x8D);
    out8(0x71, 0x00);  // register D is read-only
    EXPECT_EQ(in8(0x71), 0x80);
    EXPECT_EQ(in8(0x70), 0xFF);  // the index cannot be read back
}

}  // namespace
