// The 8042 as the bus sees it: the status port, the A20 gate through the
// output port, a controller that stays busy, the keyboard's bytes, and the
// scripted key that reaches a program waiting at the controller.
#include "board_bus.h"
#include "host/board/services/keys.h"

namespace {

using board::Config;
using board::Fault;
using board::RunEnded;

class KbcTest : public BusTest {
protected:
    void make_stuck(Config::KbcStuck stuck) {
        Config c;
        c.kbc_stuck = stuck;
        make_board(c);
    }
    // Does a write above 1 MB land at the bottom of memory?
    bool wraps_at_1mb() {
        flat_and_quiet();
        m().phys_write(0x0500, 1, 0x00);
        m().phys_write(0x100500, 1, 0x5A);
        return m().phys_read(0x0500, 1) == 0x5A;
    }
    uint8_t output_port() {
        kbc_ready();
        out8(0x64, 0xD0);
        while ((in8(0x64) & 0x01) == 0) {
        }
        return in8(0x60);
    }
    int status_reads_until_ready() {
        for (int n = 1; n <= 65536; ++n) {
            if ((in8(0x64) & 0x02) == 0) return n;
        }
        return -1;
    }
};

TEST_F(KbcTest, the_board_starts_with_a20_closed_and_an_idle_controller) {
    EXPECT_EQ(in8(0x64), 0x1C);  // system flag, last write a command, not inhibited
    EXPECT_TRUE(wraps_at_1mb());
    EXPECT_EQ(output_port() & 0x02, 0);
    EXPECT_THROW(m().phys_read(0xFFFFFFF0, 1), Fault);
}

TEST_F(KbcTest, output_port_write_d1_then_df_opens_a20) {
    open_a20();
    EXPECT_FALSE(wraps_at_1mb());
    EXPECT_EQ(output_port(), 0xDF);
    EXPECT_EQ(in8(0x64) & 0x08, 0x08);  // the D0 was a command
    EXPECT_NO_THROW(m().phys_read(0xFFFFFFF0, 1));
}

TEST_F(KbcTest, the_input_buffer_is_full_for_a_while_after_each_byte) {
    kbc_ready();
    out8(0x64, 0xD1);
    const int reads = status_reads_until_ready();
    EXPECT_GT(reads, 5);  // 20 us at 1 us a read
    EXPECT_LT(reads, 30);
    out8(0x60, 0xDF);
    EXPECT_EQ(in8(0x64) & 0x0A, 0x02);  // full, and the last write was data
    EXPECT_GT(status_reads_until_ready(), 5);
    EXPECT_TRUE(m().kbc().a20_enabled());
}

TEST_F(KbcTest, a_byte_written_while_the_buffer_is_full_replaces_the_one_not_taken) {
    out8(0x64, 0xD1);
    out8(0x60, 0xDF);  // the controller had not fetched 0xD1 yet
    kbc_ready();
    EXPECT_FALSE(m().kbc().a20_enabled());
}

TEST_F(KbcTest, a_controller_stuck_from_the_start_never_takes_a_byte) {
    make_stuck(Config::KbcStuck::always);
    EXPECT_EQ(status_reads_until_ready(), -1);
    out8(0x64, 0xD1);
    wait_us(1000);
    out8(0x60, 0xDF);
    wait_us(1000);
    EXPECT_EQ(in8(0x64) & 0x02, 0x02);
    EXPECT_TRUE(wraps_at_1mb());
}

TEST_F(KbcTest, a_controller_stuck_after_the_command_takes_d1_and_then_stays_busy) {
    make_stuck(Config::KbcStuck::after_command);
    EXPECT_GT(status_reads_until_ready(), 0);
    out8(0x64, 0xD1);
    EXPECT_EQ(status_reads_until_ready(), -1);
    out8(0x60, 0xDF);
    wait_us(1000);
    EXPECT_EQ(status_reads_until_ready(), -1);
    EXPECT_TRUE(wraps_at_1mb());
}

TEST_F(KbcTest, an_output_port_value_with_bit0_clear_resets_the_processor_loudly) {
    kbc_ready();
    out8(0x64, 0xD1);
    kbc_ready();
    out8(0x60, 0xDC);
    EXPECT_THROW(kbc_ready(), Fault);
}

TEST_F(KbcTest, keyboard_bytes_come_one_at_a_time_a_byte_time_apart) {
    m().kbc().keyboard_sends(0x1E);  // A down
    m().kbc().keyboard_sends(0x9E);  // A up
    EXPECT_EQ(in8(0x64) & 0x01, 0x01);
    EXPECT_EQ(in8(0x60), 0x1E);
    EXPECT_EQ(in8(0x64) & 0x01, 0x00);
    wait_us(500);
    EXPECT_EQ(in8(0x64) & 0x01, 0x00);
    wait_us(600);
    EXPECT_EQ(in8(0x64) & 0x01, 0x01);
    EXPECT_EQ(in8(0x60), 0x9E);
    EXPECT_EQ(in8(0x60), 0x9E);  // the buffer is empty; the data port keeps its byte
    EXPECT_EQ(in8(0x64) & 0x01, 0x00);
}

class KeyAtControllerTest : public KbcTest {
protected:
    // restart_machine steps 3 and 4: drain, then wait for a new byte.
    int drain_then_wait() {
        int thrown_away = 0;
        for (;;) {
            const uint8_t status = in8(0x64);
            io_delay();
            if ((status & 0x01) == 0) break;
            in8(0x60);
            ++thrown_away;
            for (int i = 0; i < 65536; ++i) io_delay();
        }
        while ((in8(0x64) & 0x01) == 0) io_delay();
        return thrown_away;
    }
};

TEST_F(KeyAtControllerTest, typed_bytes_are_drained_and_the_scripted_key_ends_the_wait) {
    int waits_shown = 0;
    board::Listener listener(m());
    listener.on_key_wait = [&] { ++waits_shown; };
    m().keyboard().press(board::keys::enter);
    m().kbc().keyboard_sends(0x1E);
    m().kbc().keyboard_sends(0x9E);
    m().cpu().interrupts_enabled = false;
    EXPECT_EQ(drain_then_wait(), 2);
    EXPECT_EQ(waits_shown, 1);
    EXPECT_EQ(m().keyboard().keys_left(), 0u);
    EXPECT_EQ(in8(0x60), 0x1C);                // Enter's make code
    EXPECT_EQ(m().keyboard().buffered(), 0u);  // nothing reached the BIOS buffer
}

TEST_F(KeyAtControllerTest, with_no_key_left_the_wait_ends_the_run) {
    m().cpu().interrupts_enabled = false;
    try {
        drain_then_wait();
        FAIL() << "the wait returned";
    } catch (const RunEnded& end) {
        EXPECT_EQ(end.kind, RunEnded::Kind::keys_exhausted);
    }
}

TEST_F(KeyAtControllerTest, input_buffer_waits_and_polls_with_interrupts_on_take_no_key) {
    m().keyboard().press(board::keys::enter);
    for (int i = 0; i < 5000; ++i) in8(0x64);  // interrupts on: the BIOS would serve keys
    m().cpu().interrupts_enabled = false;
    for (int a = 0; a < 50; ++a) open_a20();  // each wait stops at the first idle read
    EXPECT_EQ(m().keyboard().keys_left(), 1u);
}

TEST_F(KeyAtControllerTest, a_stuck_controller_polled_65536_times_takes_no_key) {
    make_stuck(Config::KbcStuck::always);
    m().keyboard().press(board::keys::enter);
    m().cpu().interrupts_enabled = false;
    EXPECT_FALSE(kbc_ready());
    EXPECT_EQ(m().keyboard().keys_left(), 1u);
}

}  // namespace
