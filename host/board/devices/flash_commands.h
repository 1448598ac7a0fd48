// The JEDEC command vocabulary of the 29C010 class, as the part decodes it
// on A14-A0: what the part and its watch both read on the bus.
#pragma once
#include <cstdint>

namespace board::flash_command {

constexpr uint32_t address_mask = 0x7FFF;
constexpr uint32_t unlock_address1 = 0x5555;
constexpr uint32_t unlock_address2 = 0x2AAA;
constexpr uint8_t unlock_data1 = 0xAA;
constexpr uint8_t unlock_data2 = 0x55;

// Third byte of a three-write sequence, or sixth of a six-write one.
constexpr uint8_t identification_entry = 0x90;
constexpr uint8_t identification_exit = 0xF0;
constexpr uint8_t protect_and_write = 0xA0;      // SDP on, and this page may be written
constexpr uint8_t long_sequence = 0x80;          // three more writes follow
constexpr uint8_t unprotect_and_write = 0x20;    // (sixth) SDP off at the end of this write
constexpr uint8_t identification_entry6 = 0x60;  // (sixth)

}  // namespace board::flash_command
