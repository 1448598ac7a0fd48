// The BIOS services the program calls: INT 10h for the video mode and the
// cursor, INT 16h for the keyboard, where the scripted keys are pressed
// once the program waits.
#include "host/board/machine.h"

namespace board {
namespace {

constexpr uint64_t key_poll_ns = 20000;  // one INT 16h 11h round trip

}  // namespace

void Machine::int10(platform::Regs& r) {
    trace_.record({TraceEvent::Kind::interrupt_call, 0x10, 0, r.eax & 0xFFFF, cpu_.interrupts_enabled, now_ns_});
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

void Machine::int16(platform::Regs& r) {
    trace_.record({TraceEvent::Kind::interrupt_call, 0x16, 0, r.eax & 0xFFFF, cpu_.interrupts_enabled, now_ns_});
    const uint8_t function = platform::reg_high(r.eax);
    auto press_or_end = [&] {
        tell([](Observer& o) { o.key_wait(); });
        if (!keyboard_.press_next()) throw RunEnded{RunEnded::Kind::keys_exhausted, 0};
    };
    if (function == 0x11 || function == 0x01) {
        now_ns_ += key_poll_ns;
        bool wants_key = false;
        auto code = keyboard_.peek(wants_key);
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
        if (keyboard_.buffered() == 0) press_or_end();
        r.eax = (r.eax & 0xFFFF0000) | *keyboard_.take();
    }
}

}  // namespace board
