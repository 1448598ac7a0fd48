#include "program/flash/commands.h"

#include "program/platform/cpu.h"
#include "program/platform/memory.h"

namespace {

constexpr uint16_t unlock1 = 0x5555;
constexpr uint16_t unlock2 = 0x2AAA;

constexpr CommandWrite id_entry_three_writes[] = {
    {unlock1, 0xAA}, {unlock2, 0x55}, {unlock1, 0x90},  // 0x90: identification
};
constexpr CommandWrite id_entry_six_writes[] = {
    {unlock1, 0xAA}, {unlock2, 0x55}, {unlock1, 0x80},  // 0x80: extended command
    {unlock1, 0xAA}, {unlock2, 0x55}, {unlock1, 0x60},  // 0x60: identification
};
constexpr CommandWrite id_exit_writes[] = {
    {unlock1, 0xAA}, {unlock2, 0x55}, {unlock1, 0xF0},  // 0xF0: back to reading
};
constexpr CommandWrite protection_disable_writes[] = {
    {unlock1, 0xAA}, {unlock2, 0x55}, {unlock1, 0x80},
    {unlock1, 0xAA}, {unlock2, 0x55}, {unlock1, 0x20},  // 0x20: data protection off
};
constexpr CommandWrite protection_enable_writes[] = {
    {unlock1, 0xAA}, {unlock2, 0x55}, {unlock1, 0xA0},  // 0xA0: protection on, page write follows
};

template <int N>
constexpr CommandSequence sequence(const CommandWrite (&writes)[N]) {
    return {N, writes};
}

void write_command(const CommandWrite& w) { platform::phys_write8(flash_base + w.offset, w.value); }

}  // namespace

namespace command {
constexpr CommandSequence id_entry_three = sequence(id_entry_three_writes);
constexpr CommandSequence id_entry_six = sequence(id_entry_six_writes);
constexpr CommandSequence id_exit = sequence(id_exit_writes);
constexpr CommandSequence protection_disable = sequence(protection_disable_writes);
constexpr CommandSequence protection_enable_prefix = sequence(protection_enable_writes);
}  // namespace command

void send_commands(const CommandSequence& sequence) {
    for (uint8_t i = 0; i < sequence.count; ++i) {
        write_command(sequence.writes[i]);
        platform::io_delay();
    }
}

void send_commands_but_last_delay(const CommandSequence& sequence) {
    const uint8_t last = static_cast<uint8_t>(sequence.count - 1);
    for (uint8_t i = 0; i < last; ++i) {
        write_command(sequence.writes[i]);
        platform::io_delay();
    }
    write_command(sequence.writes[last]);
}
