#include "program/hw/chipset.h"
#include "program/hw/cmos.h"
#include "program/hw/floppy.h"
#include "program/hw/kbc8042.h"
#include "program/operations/operations.h"
#include "program/platform/cpu.h"

namespace {

constexpr uint8_t first_setting = 0x0E;  // past the clock and its status registers
constexpr uint8_t last_setting = 0x7F;
constexpr uint8_t century = 0x32;         // kept, as the clock's
constexpr uint32_t drain_delays = 65536;  // lets the next byte of a burst arrive

void clear_cmos_settings() {
    for (uint8_t location = first_setting;; ++location) {
        if (location != century) cmos_write(location, 0x00);
        if (location == last_setting) break;
    }
}

// Keys typed while the flash was written must not restart the machine.
void drain_keyboard() {
    while (kbc_byte_waiting()) {
        kbc_read_byte();
        for (uint32_t i = 0; i < drain_delays; ++i) platform::io_delay();
    }
}

void wait_for_key() {
    while (!kbc_byte_waiting()) {
    }
}

}  // namespace

void restart_machine() {
    platform::interrupts_off();
    stop_floppy_controllers();
    clear_cmos_settings();
    drain_keyboard();
    wait_for_key();
    reset_board();
    for (;;) platform::halt();
}
