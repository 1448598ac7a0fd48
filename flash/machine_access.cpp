#include "flash/machine_access.h"

#include "flash/bridge.h"
#include "platform/cpu.h"

namespace {

constexpr uint16_t io_delay_port = 0xEB;

constexpr uint16_t kbc_status_port = 0x64;  // read: status, write: command
constexpr uint16_t kbc_data_port = 0x60;
constexpr uint8_t kbc_input_full = 0x02;     // the controller has not taken our byte
constexpr uint32_t kbc_status_reads = 65536;
constexpr uint8_t kbc_write_output_port = 0xD1;
constexpr uint8_t output_port_a20_open = 0xDF;  // bit 1: A20 gate

constexpr uint16_t pit_control_port = 0x43;
constexpr uint16_t pit_channel0_port = 0x40;
constexpr uint8_t channel0_rate_generator = 0x34;  // channel 0, low then high byte, mode 2, binary
constexpr uint8_t channel0_latch = 0x06;
// 10.06 ms at 1.193182 MHz: the settling time the flash parts ask for after
// an identification command, with a little to spare.
constexpr uint16_t ticks_10ms = 12000;

// Entry 0 holds the pseudo-descriptor (limit 15, base written at run time);
// entry 1 is a read/write data segment, base 0, 0xFFFFF pages of 4 KB.
constexpr uint16_t flat_data_selector = 0x0008;
constexpr int gdt_base_offset = 2;
alignas(8) uint8_t descriptor_table[16] = {
    0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0xFF, 0xFF, 0x00, 0x00, 0x00, 0x93, 0x8F, 0x00,
};

void write_timer_port(uint16_t port, uint8_t value) {
    platform::port_out8(port, value);
    io_delay();
}

uint8_t read_timer_byte() {
    const uint8_t value = platform::port_in8(pit_channel0_port);
    io_delay();
    return value;
}

}  // namespace

void io_delay() { platform::port_out16(io_delay_port, 0); }

void flush_caches() { platform::cache_flush(); }

bool kbc_wait_ready() {
    for (uint32_t reads = 0; reads < kbc_status_reads; ++reads) {
        if ((platform::port_in8(kbc_status_port) & kbc_input_full) == 0) return true;
    }
    return false;
}

bool enable_a20() {
    platform::interrupts_off();
    const bool ready = kbc_wait_ready();
    // The command goes out even to a controller that looked busy: it may
    // only have been slow.
    platform::port_out8(kbc_status_port, kbc_write_output_port);
    io_delay();
    if (!ready || !kbc_wait_ready()) return false;
    platform::port_out8(kbc_data_port, output_port_a20_open);
    io_delay();
    return kbc_wait_ready();
}

void enter_flat_mode() {
    platform::interrupts_off();
    const uint32_t base = platform::linear_address(descriptor_table);
    for (int i = 0; i < 4; ++i) {
        descriptor_table[gdt_base_offset + i] = static_cast<uint8_t>(base >> (8 * i));
    }
    platform::flat_mode_switch(descriptor_table, flat_data_selector);
}

void start_timebase() {
    platform::interrupts_off();
    write_timer_port(pit_control_port, channel0_rate_generator);
    write_timer_port(pit_channel0_port, 0x00);  // count 65536: low byte
    write_timer_port(pit_channel0_port, 0x00);  // high byte
}

uint16_t read_timer() {
    platform::interrupts_off();
    write_timer_port(pit_control_port, channel0_latch);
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

void prepare_flash_access() {
    // Twice: the first run may meet a controller still busy with a byte of
    // its own.
    enable_a20();
    enable_a20();
    enter_flat_mode();
    start_timebase();
}

void open_flash_access() {
    prepare_flash_access();
    open_bios_write();
}

void close_flash_access() {
    close_bios_write();
    platform::interrupts_on();
}
