/*
 * Answers video and keyboard interrupts by editing the caller's register record; functions without
 * a case leave it untouched. Keys come from a script, and needing one after its end throws
 * RunEnded.
 */
#include "host/board/services/bios.h"

#include "host/board/watch/run_end.h"

namespace board {
namespace {

constexpr uint64_t key_poll_ns = 20000;  // one INT 16h 11h round trip

}  // namespace

void Bios::int10(platform::Regs& r) {
    switch (platform::reg_high(r.eax)) {
        case 0x00: video_.set_mode(platform::reg_low(r.eax)); break;
        case 0x01: video_.set_cursor_shape(static_cast<uint16_t>(r.ecx)); break;
        case 0x0F:
            r.eax = (r.eax & 0xFFFF0000) | 80u << 8 | video_.mode();
            r.ebx &= 0xFFFF00FF;  // page 0
            break;
        default: break;
    }
}

void Bios::press_or_end() {
    if (on_key_wait_) on_key_wait_();
    if (!keyboard_.press_next()) throw RunEnded{RunEnded::Kind::keys_exhausted, 0};
}

void Bios::int16(platform::Regs& r, uint64_t& now_ns) {
    const uint8_t function = platform::reg_high(r.eax);
    if (function == 0x11 || function == 0x01) {
        // Polling costs time, so a loop of 50 polls moves the clock by 1 ms.
        now_ns += key_poll_ns;
        bool wants_key = false;
        auto code = keyboard_.peek(wants_key);
        // A key is pressed only if peek reports one wanted; the second peek then fetches its code.
        if (!code && wants_key) {
            press_or_end();
            code = keyboard_.peek(wants_key);
        }
        if (code) {
            r.eax = (r.eax & 0xFFFF0000) | *code;
            r.flags &= ~platform::flag_zero;
        } else {
            r.flags |= platform::flag_zero;
        }
    } else if (function == 0x10 || function == 0x00) {
        // An empty buffer is filled first, because take's result is dereferenced unchecked.
        if (keyboard_.buffered() == 0) press_or_end();
        r.eax = (r.eax & 0xFFFF0000) | *keyboard_.take();
    }
}

}  // namespace board
