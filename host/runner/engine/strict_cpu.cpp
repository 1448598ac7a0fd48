#include "host/runner/engine/strict_cpu.h"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <stdexcept>
#include <utility>

namespace runner {
namespace {

constexpr int segment_registers[segment_count] = {UC_X86_REG_ES, UC_X86_REG_CS, UC_X86_REG_SS,
                                                  UC_X86_REG_DS, UC_X86_REG_FS, UC_X86_REG_GS};
// By AddressRegister.
constexpr int address_registers[] = {
    0,
    UC_X86_REG_AX,
    UC_X86_REG_CX,
    UC_X86_REG_DX,
    UC_X86_REG_BX,
    UC_X86_REG_SP,
    UC_X86_REG_BP,
    UC_X86_REG_SI,
    UC_X86_REG_DI,
    UC_X86_REG_EAX,
    UC_X86_REG_ECX,
    UC_X86_REG_EDX,
    UC_X86_REG_EBX,
    UC_X86_REG_ESP,
    UC_X86_REG_EBP,
    UC_X86_REG_ESI,
    UC_X86_REG_EDI,
    UC_X86_REG_AL,
};

constexpr uint32_t page_size = 0x1000;  // the emulator's
constexpr uint32_t hma_start = 0x100000;

std::string hex(uint32_t v, int digits) {
    char b[16];
    std::snprintf(b, sizeof b, "%0*X", digits, v);
    return b;
}

int index_of(Segment s) { return static_cast<int>(s); }

// Where the emulator hands reads to a device callback, which takes aligned
// ones only.
bool device_memory(uint32_t linear) {
    return linear >= board::Machine::flash_base || (linear >= hma_start && linear < board::Memory::size);
}

}  // namespace

StrictCpu::StrictCpu(uc_struct* uc, board::Machine& machine, InstructionCache& code)
    : uc_(uc), machine_(machine), code_(code) {}

// Into a member: a local whose address escapes gets a fenced frame from the
// sanitizers, and this runs at every access.
uint32_t StrictCpu::read_register(int id) const {
    register_read_ = 0;
    uc_reg_read(uc_, id, &register_read_);
    return register_read_;
}

uint16_t StrictCpu::selector(Segment s) const {
    return static_cast<uint16_t>(read_register(segment_registers[index_of(s)]));
}

// A register whose selector changed since its protected-mode load has been
// loaded again in real mode (a MOV Sreg,r16 with the very same selector
// passes unseen; loads that reach memory, POP and LDS/LES, are seen at their
// access).
void StrictCpu::refresh_base(int segment) const {
    const Cached& c = cache_[segment];
    const auto now = static_cast<uint16_t>(read_register(segment_registers[segment]));
    bases_[segment] = c.from_descriptor && now == c.selector ? c.base : static_cast<uint32_t>(now) << 4;
    stale_ &= static_cast<uint8_t>(~(1u << segment));
}

uint32_t StrictCpu::effective_address(const MemoryOperand& op) const {
    auto value = [this](AddressRegister r) {
        return r == AddressRegister::none ? 0u : read_register(address_registers[static_cast<int>(r)]);
    };
    const uint32_t offset = value(op.base) + value(op.index) * op.scale + static_cast<uint32_t>(op.displacement);
    return op.address32 ? offset : offset & 0xFFFF;
}

// An instruction that reaches memory through two registers (MOVS, CMPS,
// PUSH [BX]) made this access through the operand whose address it is; what
// no operand explains is its push or pop.
Segment StrictCpu::segment_used(const MemoryUse& use, uint32_t linear) const {
    if (use.only_segment) return *use.only_segment;
    for (int i = 0; i < use.operand_count; ++i) {
        const MemoryOperand& op = use.operands[i];
        if (base(op.segment) + effective_address(op) == linear) return op.segment;
    }
    if (use.stack) return Segment::ss;
    unexplained(linear);
}

void StrictCpu::unexplained(uint32_t linear) const {
    throw std::runtime_error("the strict processor cannot tell the segment register of the access at 0x" +
                             hex(linear, 8) + ", which the instruction at " + location() + " does not make");
}

void StrictCpu::past_limit(Segment s, bool write, uint32_t offset, int size) const {
    throw board::Fault(std::string(s == Segment::ss ? "#SS" : "#GP") + ": " + std::to_string(size) + "-byte " +
                       (write ? "write" : "read") + " at " + segment_name(s) + ":" + hex(offset, 8) +
                       " passes the segment limit " + hex(cache_[index_of(s)].limit, 8) + ", at " + location());
}

// This runs at every data access of the program: what only a load or a
// split needs is looked at only when there is one.
void StrictCpu::access(bool write, uint32_t linear, int size) {
    if (split_.left != 0 && split_part(write, linear, size)) return;
    // The processor's own descriptor reads while it loads a register.
    if (protection_ && in_descriptor_table(linear)) return;
    const auto ip = static_cast<uint16_t>(read_register(UC_X86_REG_IP));
    const MemoryUse& use = code_.at(base(Segment::cs) + ip, ip);
    const Segment s = segment_used(use, linear);
    const uint32_t offset = linear - base(s);
    if (static_cast<uint64_t>(offset) + static_cast<uint64_t>(size) - 1 > cache_[index_of(s)].limit) {
        past_limit(s, write, offset, size);
    }
    if (use.loads != 0) note_loads(use.loads);
    if (write) {
        code_.written(linear < hma_start ? linear : machine_.a20_wrapped(linear), size);
        return;
    }
    if (size >= 2) note_split(linear, size);
    if (use.far_return && !protection_) far_return_read(linear, size, use.far_return_drops);
}

void StrictCpu::note_loads(uint8_t loads) {
    stale_ |= loads;
    for (int i = 0; i < segment_count && !protection_; ++i) {
        if ((loads >> i & 1) != 0) cache_[i].from_descriptor = false;
    }
}

// Unicorn keeps IP exact for memory hooks by storing the instruction's own
// IP before each of its loads. A real-mode RETF sets the new IP between its
// two loads, so the store before the load of CS undoes it, and the program
// would go on at the RETF's IP in the new code segment (Unicorn 2.0 even
// stores CS's base with it). Writing IP from this hook is no cure that
// holds: 2.0 finishes the instruction after it, 2.1 abandons the
// instruction there. A stop abandons it on both, so at the load of CS the
// emulator is stopped and the runner makes the return itself, from the
// stack as the RETF would have read it.
void StrictCpu::far_return_read(uint32_t linear, int size, uint16_t drops) {
    const uint32_t ss = base(Segment::ss);
    const auto sp = static_cast<uint16_t>(read_register(UC_X86_REG_SP));
    if (linear != ss + static_cast<uint16_t>(sp + size)) return;
    const board::Memory& memory = machine_.memory();
    auto stack_word = [&](uint16_t at, int bytes) {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            v |= static_cast<uint32_t>(memory.read8(machine_.a20_wrapped(ss + static_cast<uint16_t>(at + i))))
                 << (8 * i);
        }
        return v;
    };
    far_return_ = FarReturn{static_cast<uint16_t>(stack_word(static_cast<uint16_t>(sp + size), 2)),
                            stack_word(sp, size), static_cast<uint16_t>(sp + 2 * size + drops)};
    uc_emu_stop(uc_);
}

std::optional<StrictCpu::FarReturn> StrictCpu::take_far_return() { return std::exchange(far_return_, std::nullopt); }

bool StrictCpu::split_part(bool write, uint32_t linear, int size) {
    if (!write && size == split_.size && linear == split_.parts[2 - split_.left]) {
        --split_.left;
        return true;
    }
    split_.left = 0;
    return false;
}

void StrictCpu::note_split(uint32_t linear, int size) {
    const auto width = static_cast<uint32_t>(size);
    const bool crosses_page = (linear % page_size) + width > page_size;
    const bool unaligned_device = device_memory(linear) && linear % width != 0;
    if (!crosses_page && !unaligned_device) return;
    split_ = {{linear & ~(width - 1), (linear + width - 1) & ~(width - 1)}, size, 2};
}

bool StrictCpu::in_descriptor_table(uint32_t linear) const {
    return linear >= gdt_base_ && linear - gdt_base_ <= gdt_limit_;
}

void StrictCpu::protection_on() {
    protection_ = true;
    pending_loads_ = 0;
    uc_x86_mmr gdtr{};
    uc_reg_read(uc_, UC_X86_REG_GDTR, &gdtr);
    gdt_base_ = static_cast<uint32_t>(gdtr.base);
    gdt_limit_ = static_cast<uint16_t>(gdtr.limit);
}

void StrictCpu::protection_off() {
    stale_ = all_segments;
    load_descriptors(pending_loads_);
    pending_loads_ = 0;
    protection_ = false;
}

void StrictCpu::step(uint32_t linear_pc) {
    stale_ = all_segments;
    load_descriptors(pending_loads_);
    pending_loads_ = code_.at(linear_pc, static_cast<uint16_t>(read_register(UC_X86_REG_IP))).loads;
}

// The emulator has already refused a selector outside the table with #GP.
void StrictCpu::load_descriptors(uint8_t segments) {
    for (int i = 0; i < segment_count; ++i) {
        if ((segments >> i & 1) == 0) continue;
        Cached& c = cache_[i];
        c.selector = selector(static_cast<Segment>(i));
        c.from_descriptor = true;
        if ((c.selector & ~3u) == 0) {  // the null selector: a segment nothing may use
            c.base = 0;
            c.limit = 0;
            continue;
        }
        const uint32_t at = gdt_base_ + (c.selector & ~7u);
        const board::Memory& memory = machine_.memory();
        if ((c.selector & 4) != 0 || !memory.contains(at, 8)) {
            throw board::Fault(std::string(segment_name(static_cast<Segment>(i))) + " loaded with selector 0x" +
                               hex(c.selector, 4) + ", whose descriptor is not in the board's memory");
        }
        uint8_t d[8];
        for (uint32_t k = 0; k < 8; ++k) d[k] = memory.read8(at + k);
        c.base = d[2] | d[3] << 8 | d[4] << 16 | static_cast<uint32_t>(d[7]) << 24;
        const uint32_t raw = d[0] | d[1] << 8 | (d[6] & 0x0Fu) << 16;
        c.limit = (d[6] & 0x80) != 0 ? raw << 12 | 0xFFF : raw;
    }
}

std::string StrictCpu::location() const {
    return hex(read_register(UC_X86_REG_CS) & 0xFFFF, 4) + ":" + hex(read_register(UC_X86_REG_IP) & 0xFFFF, 4);
}

}  // namespace runner
