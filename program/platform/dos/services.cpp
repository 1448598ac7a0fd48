// The call entry of the real-mode build: the INT itself is in intcall.S.
#include "program/platform/services.h"

extern "C" {
void platform_intcall_10(platform::Regs* regs);
void platform_intcall_16(platform::Regs* regs);
void platform_intcall_21(platform::Regs* regs);
}

namespace platform {

void int10(Regs& regs) { platform_intcall_10(&regs); }
void int16(Regs& regs) { platform_intcall_16(&regs); }
void int21(Regs& regs) { platform_intcall_21(&regs); }

}  // namespace platform
