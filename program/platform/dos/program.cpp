#include "program/platform/program.h"

extern "C" {
void platform_ctrl_c_handler();
void platform_critical_error_handler();
}

namespace platform {
namespace {

uint16_t code_segment() {
    uint16_t cs;
    asm("movw %%cs, %0" : "=r"(cs));
    return cs;
}

uint32_t vector_of(void (*handler)()) {
    return static_cast<uint32_t>(code_segment()) << 16 | static_cast<uint16_t>(reinterpret_cast<uint32_t>(handler));
}

}  // namespace

// A .COM runs with CS = PSP.
uint16_t psp_segment() { return code_segment(); }

uint32_t ctrl_c_handler_vector() { return vector_of(platform_ctrl_c_handler); }
uint32_t critical_error_handler_vector() { return vector_of(platform_critical_error_handler); }

}  // namespace platform
