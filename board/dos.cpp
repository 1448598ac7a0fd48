#include "board/dos.h"

#include "board/machine.h"

namespace board {

void Dos::call(platform::Regs& r) {
    const uint8_t function = platform::reg_high(r.eax);
    if (function == 0x4C) {
        exit_code_ = platform::reg_low(r.eax);
        throw RunEnded{RunEnded::Kind::exit, *exit_code_};
    }
    file_call(r);
}

void Dos::file_call(platform::Regs& r) {
    // Function not supported.
    r.eax = (r.eax & 0xFFFF0000) | 0x0001;
    r.flags |= platform::flag_carry;
}

}  // namespace board
