// What each instruction of the board's memory does with memory and with
// the segment registers, decoded once per linear address with Capstone and
// kept until a store changes its bytes. The strict processor looks here at
// every memory access, so a look-up is an index into a table.
#pragma once
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "board/memory.h"

struct cs_insn;

namespace runner {

// In the order of the instruction encoding (and of the `loads` bits).
enum class Segment : uint8_t { es, cs, ss, ds, fs, gs };
constexpr int segment_count = 6;
const char* segment_name(Segment s);

// The registers an effective address is made of.
enum class AddressRegister : uint8_t {
    none, ax, cx, dx, bx, sp, bp, si, di, eax, ecx, edx, ebx, esp, ebp, esi, edi,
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
    bool far_return = false;  // RETF
    uint16_t far_return_drops = 0;  // RETF n: the n bytes of arguments it drops
    uint8_t length = 0;
};

class InstructionCache {
public:
    explicit InstructionCache(const board::Memory& memory);
    ~InstructionCache();
    InstructionCache(const InstructionCache&) = delete;
    InstructionCache& operator=(const InstructionCache&) = delete;

    // The instruction that starts at `linear`, decoded on first use.
    const MemoryUse& at(uint32_t linear) {
        if (linear < board::Memory::size && index_[linear] != 0) return uses_[index_[linear] - 1];
        return decode(linear);
    }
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

    const MemoryUse& decode(uint32_t linear);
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
    std::vector<uint32_t> free_;  // places of instructions a store changed
    MemoryUse outside_memory_;
    // Lines of memory where a decoded instruction starts.
    std::bitset<line_count> lines_;
};

}  // namespace runner
