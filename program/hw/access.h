// The preamble that opens every flash access, its end, and the cache flush
// around the copies and comparisons.
#pragma once

void flush_caches();
// The preamble up to the bridge: A20 twice, flat mode, timebase. Interrupts
// are off from its first step.
void prepare_flash_access();
// The whole preamble of an access that does not identify the bridge.
void open_flash_access();
// The end of a read-only access: BIOS writes closed, interrupts on.
void close_flash_access();
