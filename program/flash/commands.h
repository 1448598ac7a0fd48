// The flash window and the JEDEC command sequences of the 29C010 class.
#pragma once
#include <stdint.h>

constexpr uint32_t flash_base = 0xFFFE0000;  // offset 0 of the part
constexpr uint32_t flash_size = 0x20000;
constexpr uint32_t flash_dwords = flash_size / 4;

struct CommandWrite {
    uint16_t offset;
    uint8_t value;
};

struct CommandSequence {
    uint8_t count;
    const CommandWrite* writes;
};

namespace command {
extern const CommandSequence id_entry_three, id_entry_six, id_exit;
extern const CommandSequence protection_disable, protection_enable_prefix;
}  // namespace command

// Every write followed by io_delay.
void send_commands(const CommandSequence& sequence);
// Every write but the last followed by io_delay; what follows the last is
// the caller's.
void send_commands_but_last_delay(const CommandSequence& sequence);
