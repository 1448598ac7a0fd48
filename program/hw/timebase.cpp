#include "program/hw/timebase.h"

#include "program/platform/cpu.h"

namespace {

constexpr uint16_t control_port = 0x43;
constexpr uint16_t channel0_port = 0x40;
constexpr uint8_t channel0_rate_generator = 0x34;  // channel 0, low then high byte, mode 2, binary
constexpr uint8_t channel0_latch = 0x06;
// 10.06 ms at 1.193182 MHz: the settling time the flash parts ask for after
// an identification command, with a little to spare.
constexpr uint16_t ticks_10ms = 12000;

void write_timer_port(uint16_t port, uint8_t value) {
    platform::port_out8(port, value);
    platform::io_delay();
}

uint8_t read_timer_byte() {
    const uint8_t value = platform::port_in8(channel0_port);
    platform::io_delay();
    return value;
}

}  // namespace

void start_timebase() {
    platform::interrupts_off();
    write_timer_port(control_port, channel0_rate_generator);
    write_timer_port(channel0_port, 0x00);  // count 65536: low byte
    write_timer_port(channel0_port, 0x00);  // high byte
}

uint16_t read_timer() {
    platform::interrupts_off();
    write_timer_port(control_port, channel0_latch);
    const uint8_t low = read_timer_byte();
    const uint8_t high = read_timer_byte();
    return static_cast<uint16_t>(high << 8 | low);
}

bool ten_ms_elapsed(uint16_t start, uint16_t now) {
    // Readings lie far less than a period apart, so the difference modulo
    // 65536 is the elapsed time.
    return static_cast<uint16_t>(start - now) >= ticks_10ms;
}

void delay_10ms() {
    const uint16_t start = read_timer();
    while (!ten_ms_elapsed(start, read_timer())) {
    }
}
