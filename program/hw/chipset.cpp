#include "program/hw/chipset.h"

#include "program/platform/cpu.h"

void reset_board() {
    platform::port_out8(chipset.reset_control_port, chipset.reset_idle);
    platform::io_delay();
    platform::port_out8(chipset.reset_control_port, chipset.reset_hard);
    platform::io_delay();
}
