// The BIOS and DOS calls the program makes, each one INT through the call
// entry with its registers set. Hardware interrupts are enabled again after
// every BIOS call.
#pragma once
#include <stdint.h>

#include "program/platform/regs.h"

namespace platform {

// The entries, one per interrupt.
void int10(Regs& regs);
void int16(Regs& regs);
void int21(Regs& regs);

uint8_t video_get_mode();
void video_set_mode(uint8_t mode);
void video_set_cursor_shape(uint8_t start_line, uint8_t end_line);

uint16_t key_read();  // INT 16h 10h: waits, removes the key
bool key_waiting();   // INT 16h 11h: does not remove it

// A DOS call's outcome: on success `value` is the result (handle, count),
// on failure the DOS error code.
struct DosResult {
    bool ok;
    uint16_t value;
};
constexpr uint16_t dos_error_file_not_found = 2;

DosResult dos_create(const char* name);
DosResult dos_open_read(const char* name);
void dos_close(uint16_t handle);
DosResult dos_read(uint16_t handle, uint16_t segment, uint16_t count);
DosResult dos_write(uint16_t handle, uint16_t segment, uint16_t count);
void dos_delete(const char* name);
uint32_t dos_seek(uint16_t handle, uint8_t method, uint32_t offset);
[[noreturn]] void dos_terminate(uint8_t exit_code);

constexpr uint8_t seek_from_start = 0;
constexpr uint8_t seek_from_end = 2;

}  // namespace platform
