// The processor as strict about memory as a 486 or Pentium is in real mode,
// which Unicorn is not: every data access is held against the cached limit
// of the segment register it goes through, a word or dword that straddles
// the limit included. Past it a real processor raises #GP (#SS through SS),
// which in real mode lands on an IRQ vector and hangs the machine; here it
// is a fault that ends the run.
//
// The model of the hidden part of a segment register, as the 386 and later
// keep it: from reset every limit is 64 KB. A load while CR0.PE is set takes
// base and limit from the descriptor (the limit in 4 KB units when its G bit
// is set). A load in real mode sets the selector and base (selector x 16)
// and leaves the limit as it was, so a register that got 4 GB in protected
// mode keeps it in real mode until it is loaded again in protected mode; a
// register that got 64 KB there keeps that.
//
// The emulator tells the linear address and width of each access; the
// instruction at CS:IP (decoded once, in the emulator's InstructionCache)
// tells the register, and the offset is the address less that register's
// base. Stack accesses (PUSH, POP, CALL, RET, INT, IRET) use the 16-bit SP
// in real mode and wrap within the segment as the emulator already computes
// them, so only a word at SP = FFFFh straddles.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "host/board/machine.h"
#include "host/runner/engine/instruction_cache.h"

struct uc_struct;

namespace runner {

class StrictCpu {
public:
    // `code` is the emulator's, which the stores seen here keep up to date.
    StrictCpu(uc_struct* uc, board::Machine& machine, InstructionCache& code);

    // A data access the emulator makes now. Throws board::Fault when it
    // passes the limit of its segment register.
    void access(bool write, uint32_t linear, int size);
    // CR0.PE is about to be set, or cleared.
    void protection_on();
    void protection_off();
    // Each instruction while PE is set, before it runs: the segment
    // registers the last one loaded take their descriptors.
    void step(uint32_t linear_pc);
    // A segment register may have been loaded where no memory access shows
    // it: by MOV Sreg,r16 or JMP FAR (hooked where they stand), by code
    // outside the image, or by the runner itself.
    void segments_changed() { stale_ = all_segments; }

    // A real-mode RETF, which the emulator was stopped in the middle of:
    // where it returns to and SP after it. The runner finishes it.
    struct FarReturn {
        uint16_t cs = 0;
        uint32_t ip = 0;
        uint16_t sp = 0;
    };
    std::optional<FarReturn> take_far_return();

private:
    struct Cached {
        uint32_t limit = 0xFFFF;
        // A load in protected mode set this base and selector; until the
        // register is loaded again, its base is not selector x 16.
        bool from_descriptor = false;
        uint16_t selector = 0;
        uint32_t base = 0;
    };
    // The emulator splits a read across a page, or an unaligned read of a
    // device, into two aligned reads, and reports them too.
    struct SplitRead {
        uint32_t parts[2] = {0, 0};
        int size = 0;
        int left = 0;
    };

    uint32_t read_register(int id) const;
    uint16_t selector(Segment s) const;
    // A selector is read again only after a load, and only when an access
    // goes through it: reading a register costs as much as the rest of the
    // check.
    void refresh_base(int segment) const;
    uint32_t base(Segment s) const {
        const int i = static_cast<int>(s);
        if ((stale_ >> i & 1) != 0) refresh_base(i);
        return bases_[i];
    }
    uint32_t effective_address(const MemoryOperand& op) const;
    Segment segment_used(const MemoryUse& use, uint32_t linear) const;
    void load_descriptors(uint8_t segments);
    bool in_descriptor_table(uint32_t linear) const;
    // The second half of a split read, while split_ holds one.
    bool split_part(bool write, uint32_t linear, int size);
    // A read of 2 bytes or more.
    void note_split(uint32_t linear, int size);
    void note_loads(uint8_t loads);
    void far_return_read(uint32_t linear, int size, uint16_t drops);
    std::string location() const;
    // Out of the way of the path every access takes.
    [[noreturn, gnu::cold, gnu::noinline]] void past_limit(Segment s, bool write, uint32_t offset, int size) const;
    [[noreturn, gnu::cold, gnu::noinline]] void unexplained(uint32_t linear) const;

    uc_struct* uc_;
    board::Machine& machine_;
    InstructionCache& code_;
    std::array<Cached, segment_count> cache_{};
    static constexpr uint8_t all_segments = (1 << segment_count) - 1;
    mutable std::array<uint32_t, segment_count> bases_{};
    mutable uint8_t stale_ = all_segments;  // bit (1 << Segment): its base is to be read again
    bool protection_ = false;
    uint8_t pending_loads_ = 0;  // loaded by the instruction that ran last in protected mode
    uint32_t gdt_base_ = 0;
    uint16_t gdt_limit_ = 0;
    SplitRead split_;
    std::optional<FarReturn> far_return_;
    mutable uint32_t register_read_ = 0;
};

}  // namespace runner
