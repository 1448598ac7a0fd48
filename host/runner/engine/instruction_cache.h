// The engine's one store of decoded instructions: each instruction of the
// board's memory decoded once per linear address with Capstone, for the two
// that read code. The strict processor asks what it does with memory and
// with the segment registers (MemoryUse) at every memory access, so its
// look-up is an index into a table; the wait-loop learner asks for its
// operations (LoopInstruction, pass_interpreter.cpp) a few times a wait
// loop.
//
// An entry stands for the bytes it was decoded from. The strict processor
// sees every store the program makes and tells them here (`written`), which
// drops the entries they change at once; the learner runs without it too,
// seeing no stores, so its look-up holds the kept bytes against memory and
// decodes again where they differ. Either way an instruction the program
// rewrote is decoded as it is now.
#pragma once
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "host/board/devices/memory.h"

struct cs_insn;

namespace runner {

// An instruction as the wait-loop learner interprets it, in Capstone's
// terms (loop_instruction.h): only the learner and this cache read it.
struct LoopInstruction;

// In the order of the instruction encoding (and of the `loads` bits).
enum class Segment : uint8_t { es, cs, ss, ds, fs, gs };
constexpr int segment_count = 6;
const char* segment_name(Segment s);

// The registers an effective address is made of.
enum class AddressRegister : uint8_t {
    none,
    ax,
    cx,
    dx,
    bx,
    sp,
    bp,
    si,
    di,
    eax,
    ecx,
    edx,
    ebx,
    esp,
    ebp,
    esi,
    edi,
    al,  // XLAT's index
};

// One memory operand: the segment register it goes through (an override,
// or the default for its base) and the parts of its offset.
struct MemoryOperand {
    Segment segment = Segment::ds;
    AddressRegister base = AddressRegister::none;
    AddressRegister index = AddressRegister::none;
    uint8_t scale = 1;
    int32_t displacement = 0;
    bool address32 = false;  // else the offset wraps at 64 KB
};

struct MemoryUse {
    uint8_t operand_count = 0;
    std::array<MemoryOperand, 2> operands{};
    // Pushes or pops at SS:SP besides its operands (PUSH, CALL, IRET, ...).
    bool stack = false;
    // The one segment register that all its accesses go through, if one.
    std::optional<Segment> only_segment;
    // Segment registers it loads, bit (1 << Segment) each.
    uint8_t loads = 0;
    bool far_return = false;        // RETF
    uint16_t far_return_drops = 0;  // RETF n: the n bytes of arguments it drops
    uint8_t length = 0;
};

class InstructionCache {
public:
    explicit InstructionCache(const board::Memory& memory);
    ~InstructionCache();
    InstructionCache(const InstructionCache&) = delete;
    InstructionCache& operator=(const InstructionCache&) = delete;

    const board::Memory& memory() const { return memory_; }

    // The instruction that starts at `linear` (at offset `ip` of its code
    // segment), decoded on first use.
    const MemoryUse& at(uint32_t linear, uint16_t ip) {
        if (linear < board::Memory::size && index_[linear] != 0) return uses_[index_[linear] - 1];
        return decode(linear, ip);
    }
    // The same for the learner, which sees no stores: the kept bytes are
    // held against memory first. Its branch targets are offsets in the
    // code segment, so it is decoded again when reached at another `ip`.
    // `linear` is at least 15 bytes below the end of memory.
    const LoopInstruction& loop_instruction_at(uint32_t linear, uint16_t ip);
    // A store of `size` bytes at `linear`: instructions it changed are
    // decoded again when they next run.
    void written(uint32_t linear, int size) {
        if (linear >= board::Memory::size) return;
        const uint32_t first = linear >= max_length ? linear - (max_length - 1) : 0;
        if (!lines_[first / line_size] && !lines_[(linear + size - 1) / line_size]) return;
        forget(first, linear, size);
    }

private:
    static constexpr uint32_t max_length = 15;  // the longest x86 instruction
    static constexpr uint32_t line_size = 64;
    static constexpr size_t line_count = board::Memory::size / line_size + 1;

    const MemoryUse& decode(uint32_t linear, uint16_t ip);
    void decode_into(uint32_t slot, uint32_t linear, uint16_t ip);
    MemoryUse describe(const cs_insn& insn) const;
    void forget(uint32_t first, uint32_t linear, int size);

    const board::Memory& memory_;
    size_t handle_ = 0;  // Capstone's csh
    cs_insn* insn_ = nullptr;
    // Per linear address: 1 + the place of its instruction in uses_, or 0.
    // Zeroed by the system as pages are first touched, not all at the
    // start: a board's run meets code in only a few of them.
    struct Release {
        void operator()(uint32_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint32_t[], Release> index_;
    std::vector<MemoryUse> uses_;
    // By the same place: the bytes each was decoded from and the
    // learner's view of it, out of the strict processor's way.
    struct Source;
    std::vector<Source> sources_;
    std::vector<uint32_t> free_;  // places of instructions a store changed
    MemoryUse outside_memory_;
    // Lines of memory where a decoded instruction starts.
    std::bitset<line_count> lines_;
};

}  // namespace runner
