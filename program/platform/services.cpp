#include "program/platform/services.h"

#include "program/platform/cpu.h"
#include "program/platform/memory.h"

namespace platform {
namespace {

Regs video(uint8_t function, uint8_t al = 0, uint32_t cx = 0) {
    Regs r;
    r.eax = reg_word(function, al);
    r.ecx = cx;
    int10(r);
    interrupts_on();
    return r;
}

Regs keyboard(uint8_t function) {
    Regs r;
    r.eax = reg_word(function, 0);
    int16(r);
    interrupts_on();
    return r;
}

Regs dos(uint8_t function, uint8_t al = 0) {
    Regs r;
    r.eax = reg_word(function, al);
    return r;
}

DosResult outcome(const Regs& r) { return {(r.flags & flag_carry) == 0, static_cast<uint16_t>(r.eax)}; }

void point_at_name(Regs& r, const char* name) {
    const FarPointer p = far_pointer(name);
    r.ds = p.segment;
    r.edx = p.offset;
}

}  // namespace

uint8_t video_get_mode() { return reg_low(video(0x0F).eax); }

void video_set_mode(uint8_t mode) { video(0x00, mode); }

void video_set_cursor_shape(uint8_t start_line, uint8_t end_line) { video(0x01, 0, reg_word(start_line, end_line)); }

uint16_t key_read() { return static_cast<uint16_t>(keyboard(0x10).eax); }

bool key_waiting() { return (keyboard(0x11).flags & flag_zero) == 0; }

DosResult dos_create(const char* name) {
    Regs r = dos(0x3C);
    r.ecx = 0;  // ordinary file
    point_at_name(r, name);
    int21(r);
    return outcome(r);
}

DosResult dos_open_read(const char* name) {
    Regs r = dos(0x3D, 0x00);
    point_at_name(r, name);
    int21(r);
    return outcome(r);
}

void dos_close(uint16_t handle) {
    Regs r = dos(0x3E);
    r.ebx = handle;
    int21(r);
}

namespace {
DosResult transfer(uint8_t function, uint16_t handle, uint16_t segment, uint16_t count) {
    Regs r = dos(function);
    r.ebx = handle;
    r.ecx = count;
    r.ds = segment;
    r.edx = 0;
    int21(r);
    return outcome(r);
}
}  // namespace

DosResult dos_read(uint16_t handle, uint16_t segment, uint16_t count) { return transfer(0x3F, handle, segment, count); }

DosResult dos_write(uint16_t handle, uint16_t segment, uint16_t count) {
    return transfer(0x40, handle, segment, count);
}

void dos_delete(const char* name) {
    Regs r = dos(0x41);
    point_at_name(r, name);
    int21(r);
}

uint32_t dos_seek(uint16_t handle, uint8_t method, uint32_t offset) {
    Regs r = dos(0x42, method);
    r.ebx = handle;
    r.ecx = offset >> 16;
    r.edx = offset & 0xFFFF;
    int21(r);
    return (r.edx & 0xFFFF) << 16 | (r.eax & 0xFFFF);
}

void dos_terminate(uint8_t exit_code) {
    Regs r = dos(0x4C, exit_code);
    int21(r);
    for (;;) {
    }
}

}  // namespace platform
