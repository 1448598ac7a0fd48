// The instructions the emulator must be shown, recognised from their bytes:
// where in the program's image they may start, and what the one at a hook
// does. The emulator hooks only these places; a hook on every instruction
// would slow the whole run down. A byte that only looks like one of them is
// inside another instruction, where no instruction starts: its hook never
// fires. The image is looked at as loaded: the program does not rewrite its
// code.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "host/board/devices/memory.h"

namespace runner {

constexpr uint8_t hlt_opcode = 0xF4;

enum class Watched {
    interrupt_flag,  // CLI, STI, POPF, IRET: what changes IF
    smsw,            // SMSW r16/r32, and the instruction after it, where the result is fixed up
    cr0_write,       // MOV CR0, r32: where the flat-mode switch ends
    far_call,        // CALL FAR, whose pushes need the exact IP
    segment_load,    // MOV Sreg and JMP FAR: a segment register loaded with no access to show it
};

// A hook from `first` to `last`, both included.
struct WatchedRange {
    Watched kind;
    uint32_t first;
    uint32_t last;
};

// What every run watches in the image at `image`: IF, SMSW and CR0, in
// that order.
std::vector<WatchedRange> scan_image(const board::Memory& memory, uint32_t image, size_t length);
// What only the strict processor watches: far calls and segment loads.
std::vector<WatchedRange> scan_image_strict(const board::Memory& memory, uint32_t image, size_t length);

// A general register as the ModRM r/m field names it, 16 or 32 bits wide.
struct RegisterOperand {
    int number;
    bool wide;
};

// The register an SMSW at `address` writes; none when another instruction
// is there.
std::optional<RegisterOperand> smsw_destination(const board::Memory& memory, uint32_t address);
// The 32-bit register a MOV CR0 at `address` reads.
int cr0_source(const board::Memory& memory, uint32_t address);
// Whether INT `number` stands at `address`: a software interrupt, not a
// processor exception.
bool software_interrupt_at(const board::Memory& memory, uint32_t address, uint32_t number);

}  // namespace runner
