#include "flash/machine_access.h"
#include "operations/operations.h"
#include "platform/cpu.h"

namespace {

constexpr uint16_t primary_fdc_dor = 0x3F2;    // digital output registers
constexpr uint16_t secondary_fdc_dor = 0x372;
constexpr uint8_t fdc_stopped = 0x00;          // motors off, controller in reset, no DMA or IRQ

constexpr uint16_t cmos_index = 0x70;
constexpr uint16_t cmos_data = 0x71;
constexpr uint8_t cmos_nmi_masked = 0x80;      // index bit 7: NMI stays masked
constexpr uint8_t first_setting = 0x0E;        // past the clock and its status registers
constexpr uint8_t last_setting = 0x7F;
constexpr uint8_t century = 0x32;              // kept, as the clock's

constexpr uint16_t kbc_data = 0x60;
constexpr uint16_t kbc_status = 0x64;
constexpr uint8_t kbc_output_full = 0x01;
constexpr uint32_t drain_delays = 65536;       // lets the next byte of a burst arrive

constexpr uint16_t reset_control = 0xCF9;
constexpr uint8_t reset_idle = 0x00;
constexpr uint8_t reset_hard = 0x06;           // system reset, processor reset on 0 to 1

void stop_floppies() {
    // No delay: nothing else is written to these controllers.
    platform::port_out8(primary_fdc_dor, fdc_stopped);
    platform::port_out8(secondary_fdc_dor, fdc_stopped);
}

void clear_cmos_settings() {
    for (uint8_t location = first_setting;; ++location) {
        if (location != century) {
            platform::port_out8(cmos_index, location | cmos_nmi_masked);
            io_delay();
            platform::port_out8(cmos_data, 0x00);
            io_delay();
        }
        if (location == last_setting) break;
    }
}

bool kbc_byte_waiting() {
    const uint8_t status = platform::port_in8(kbc_status);
    io_delay();
    return (status & kbc_output_full) != 0;
}

// Keys typed while the flash was written must not restart the machine.
void drain_keyboard() {
    while (kbc_byte_waiting()) {
        platform::port_in8(kbc_data);
        for (uint32_t i = 0; i < drain_delays; ++i) io_delay();
    }
}

void wait_for_key() {
    while (!kbc_byte_waiting()) {
    }
}

void reset_board() {
    platform::port_out8(reset_control, reset_idle);
    io_delay();
    platform::port_out8(reset_control, reset_hard);
    io_delay();
}

}  // namespace

void restart_machine() {
    platform::interrupts_off();
    stop_floppies();
    clear_cmos_settings();
    drain_keyboard();
    wait_for_key();
    reset_board();
    for (;;) platform::halt();
}
