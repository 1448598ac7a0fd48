#include "program/hw/access.h"

#include "program/hw/bridge.h"
#include "program/hw/flat_mode.h"
#include "program/hw/kbc8042.h"
#include "program/hw/timebase.h"
#include "program/platform/cpu.h"

void flush_caches() { platform::cache_flush(); }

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
