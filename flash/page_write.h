// One page of the part: its 128-byte write and the completion poll that
// waits for its write cycle, shared by programming and by the start-up
// check that puts back what identification may have changed.
#pragma once
#include <stdint.h>

#include "flash/commands.h"

constexpr uint32_t page_size = 128;
constexpr uint32_t page_count = flash_size / page_size;

uint32_t page_address(uint32_t page);
// The byte of `source` that lands at the page's offset 0x7F: data polling
// compares with it.
uint8_t last_byte(uint32_t source, uint32_t page);
// The page's 128 bytes from `source`, the physical address of a 128 KB
// image that holds them at their own offsets.
void write_page(uint32_t source, uint32_t page);
// One poll: true when the write cycle of `page` has ended.
bool write_cycle_ended(uint32_t page, uint8_t last_written);
// Polls back to back: true when the cycle ended, false when the bound ran
// out with the part possibly still writing.
bool wait_write_cycle(uint32_t page, uint8_t last_written);
// write_page, one io_delay, wait_write_cycle.
bool write_page_and_wait(uint32_t source, uint32_t page);
// The same behind the prefix that turns the protection on.
bool write_protected_page(uint32_t source, uint32_t page);
