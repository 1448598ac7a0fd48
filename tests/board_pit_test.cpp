// The 8254's channel 0 as the bus sees it: control word, counter latch,
// low/high byte access, counting at 1.193182 MHz from the virtual clock.
#include "board_bus.h"
#include "host/board/devices/pit8254.h"

namespace {

using board::Pit8254;

class PitTest : public BusTest {
protected:
    void start_mode2() {
        out8(0x43, 0x34);  // channel 0, low then high, mode 2, binary
        out8(0x40, 0x00);
        out8(0x40, 0x00);
    }
    uint16_t latched_count() {
        out8(0x43, 0x06);
        const uint8_t low = in8(0x40);
        const uint8_t high = in8(0x40);
        return static_cast<uint16_t>(high << 8 | low);
    }
    // read_timer as the program does it: latch, low, high, each with io_delay.
    uint16_t read_timer() {
        out8(0x43, 0x06);
        io_delay();
        const uint8_t low = in8(0x40);
        io_delay();
        const uint8_t high = in8(0x40);
        io_delay();
        return static_cast<uint16_t>(high << 8 | low);
    }
};

TEST(PitClock, ticks_are_whole_pulses_of_the_1193182_hz_input) {
    EXPECT_EQ(Pit8254::ticks_at(0), 0u);
    EXPECT_EQ(Pit8254::ticks_at(838), 0u);  // one pulse is 838.1 ns
    EXPECT_EQ(Pit8254::ticks_at(839), 1u);
    EXPECT_EQ(Pit8254::ticks_at(1'000'000'000), 1'193'182u);
    EXPECT_EQ(Pit8254::ticks_at(999'999'999), 1'193'181u);
    EXPECT_EQ(Pit8254::ticks_at(3600ull * 1'000'000'000), 3600ull * 1'193'182);
}

TEST_F(PitTest, mode2_with_count_65536_runs_down_one_per_pulse_from_the_pulse_after_the_count) {
    start_mode2();
    const uint64_t loaded = Pit8254::ticks_at(m().now_ns()) + 1;
    wait_us(10'000);
    out8(0x43, 0x06);
    const uint64_t k = Pit8254::ticks_at(m().now_ns()) - loaded;
    const uint8_t low = in8(0x40);
    const uint8_t high = in8(0x40);
    EXPECT_EQ(high << 8 | low, static_cast<int>((65536 - k) & 0xFFFF));
    EXPECT_NEAR(static_cast<double>(k), 11932.0, 3.0);  // 10 ms and a few port cycles
}

TEST_F(PitTest, the_latch_holds_its_value_until_both_bytes_are_read_and_a_second_latch_is_ignored) {
    start_mode2();
    wait_us(1000);
    out8(0x43, 0x06);
    const uint16_t at_latch = m().pit().count(m().now_ns());
    wait_us(5000);
    out8(0x43, 0x06);  // ignored: the first latch is still unread
    const uint8_t low = in8(0x40);
    wait_us(5000);
    const uint8_t high = in8(0x40);
    EXPECT_EQ(high << 8 | low, at_latch);
    // Both bytes read: the next read follows the counter again.
    const uint8_t live_low = in8(0x40);
    EXPECT_EQ(live_low, static_cast<uint8_t>(m().pit().count(m().now_ns())));
}

TEST_F(PitTest, unlatched_reads_take_each_byte_when_it_is_read) {
    start_mode2();
    wait_us(300);
    const uint8_t low = in8(0x40);
    wait_us(700);  // the count moves on by about 835 before the high byte
    const uint8_t high = in8(0x40);
    EXPECT_EQ(high, static_cast<uint8_t>(m().pit().count(m().now_ns()) >> 8));
    EXPECT_NE(low, static_cast<uint8_t>(m().pit().count(m().now_ns())));
}

TEST_F(PitTest, the_count_wraps_after_65536_pulses_and_elapsed_time_is_the_difference_modulo_65536) {
    start_mode2();
    wait_us(50'000);  // 59659 pulses: close to the bottom
    const uint16_t before = latched_count();
    wait_us(10'000);  // across zero
    const uint16_t after = latched_count();
    EXPECT_GT(after, before);  // it passed through zero
    EXPECT_NEAR(static_cast<uint16_t>(before - after), 11932, 8);
}

TEST_F(PitTest, a_delay_10ms_loop_of_read_timer_ends_after_12000_pulses) {
    start_mode2();
    const uint64_t t0 = m().now_ns();
    const uint16_t start = read_timer();
    int readings = 0;
    while (static_cast<uint16_t>(start - read_timer()) < 12000) ++readings;
    const uint64_t took_ns = m().now_ns() - t0;
    EXPECT_GE(took_ns, 10'057'000u);  // 12000 pulses
    EXPECT_LE(took_ns, 10'070'000u);  // plus at most one reading of 6 port cycles
    EXPECT_GT(readings, 1500);        // each reading is 6 us
}

TEST_F(PitTest, a_small_count_in_mode2_counts_n_down_to_1_and_reloads) {
    out8(0x43, 0x34);
    out8(0x40, 100);
    out8(0x40, 0);
    const uint64_t loaded = Pit8254::ticks_at(m().now_ns()) + 1;
    for (int i = 0; i < 5; ++i) {
        wait_us(37);
        out8(0x43, 0x06);
        const uint64_t k = Pit8254::ticks_at(m().now_ns()) - loaded;
        const int low = in8(0x40);
        const int high = in8(0x40);
        EXPECT_EQ(high << 8 | low, static_cast<int>(100 - k % 100));
    }
}

TEST_F(PitTest, the_bios_leaves_mode3_which_counts_down_by_two) {
    for (int i = 0; i < 4; ++i) {
        wait_us(113);
        EXPECT_EQ(latched_count() % 2, 0);
    }
    EXPECT_EQ(m().pit().mode(), 3);
}

TEST_F(PitTest, low_byte_only_access_and_read_back_status) {
    out8(0x43, 0x14);  // channel 0, low byte only, mode 2
    out8(0x40, 50);
    wait_us(10);
    const uint8_t low = in8(0x40);
    EXPECT_LE(low, 50);
    const uint8_t again = in8(0x40);  // a low byte again: no high byte in between
    EXPECT_EQ(again, static_cast<uint8_t>(m().pit().count(m().now_ns())));
    out8(0x43, 0xE2);  // read-back: status of channel 0
    EXPECT_EQ(in8(0x40) & 0x3F, 0x14);
}

TEST_F(PitTest, a_new_control_word_stops_the_count_until_its_count_arrives) {
    start_mode2();
    wait_us(1000);
    out8(0x43, 0x34);
    const uint16_t held = m().pit().count(m().now_ns());
    wait_us(1000);
    EXPECT_EQ(m().pit().count(m().now_ns()), held);
    out8(0x40, 0);
    out8(0x40, 0);
    wait_us(1000);
    EXPECT_NE(m().pit().count(m().now_ns()), held);
}

TEST_F(PitTest, control_words_for_channels_1_and_2_leave_channel_0_alone) {
    start_mode2();
    out8(0x43, 0xB6);  // channel 2, square wave: the speaker
    out8(0x43, 0x54);  // channel 1
    EXPECT_EQ(m().pit().mode(), 2);
    EXPECT_EQ(m().pit().initial_count(), 65536u);
}

}  // namespace
