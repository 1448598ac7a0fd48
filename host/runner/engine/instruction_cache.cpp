/*
 * Turns Capstone's view of 16-bit x86 code into two compact records per instruction and finds them
 * again by linear address. A look-up reads index_, where a non-zero number is a slot counted from
 * 1; zero sends it to decode, which takes a freed slot or grows uses_ and sources_ together, then
 * has decode_into fill both records from one disassembly. Stores come in through forget, which
 * zeroes index entries and hands their slots back. All decoding shares one Capstone handle and one
 * instruction buffer, and references handed out point into vectors that a later decode may grow or
 * refill.
 */
#include "host/runner/engine/instruction_cache.h"

#include <capstone/capstone.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <stdexcept>

#include "host/runner/engine/loop_instruction.h"

namespace runner {
namespace {

// Indexed by the value of Segment, so the names must stay in that enum's order.
constexpr const char* segment_names[segment_count] = {"ES", "CS", "SS", "DS", "FS", "GS"};

struct SegmentRow {
    unsigned capstone;
    Segment segment;
};
constexpr SegmentRow segments[] = {{X86_REG_ES, Segment::es}, {X86_REG_CS, Segment::cs}, {X86_REG_SS, Segment::ss},
                                   {X86_REG_DS, Segment::ds}, {X86_REG_FS, Segment::fs}, {X86_REG_GS, Segment::gs}};

struct RegisterRow {
    unsigned capstone;
    AddressRegister reg;
};
constexpr RegisterRow address_registers[] = {
    {X86_REG_AX, AddressRegister::ax},   {X86_REG_CX, AddressRegister::cx},   {X86_REG_DX, AddressRegister::dx},
    {X86_REG_BX, AddressRegister::bx},   {X86_REG_SP, AddressRegister::sp},   {X86_REG_BP, AddressRegister::bp},
    {X86_REG_SI, AddressRegister::si},   {X86_REG_DI, AddressRegister::di},   {X86_REG_EAX, AddressRegister::eax},
    {X86_REG_ECX, AddressRegister::ecx}, {X86_REG_EDX, AddressRegister::edx}, {X86_REG_EBX, AddressRegister::ebx},
    {X86_REG_ESP, AddressRegister::esp}, {X86_REG_EBP, AddressRegister::ebp}, {X86_REG_ESI, AddressRegister::esi},
    {X86_REG_EDI, AddressRegister::edi},
};

// What reaches SS:SP with no operand that says so.
constexpr unsigned stack_instructions[] = {
    X86_INS_PUSH,  X86_INS_POP,    X86_INS_PUSHAW, X86_INS_PUSHAL, X86_INS_POPAW, X86_INS_POPAL,
    X86_INS_PUSHF, X86_INS_PUSHFD, X86_INS_POPF,   X86_INS_POPFD,  X86_INS_CALL,  X86_INS_LCALL,
    X86_INS_RET,   X86_INS_RETF,   X86_INS_IRET,   X86_INS_IRETD,  X86_INS_INT,   X86_INS_INT1,
    X86_INS_INT3,  X86_INS_INTO,   X86_INS_ENTER,  X86_INS_LEAVE,
};

// Instructions that load one segment register whatever their operands.
struct LoadRow {
    unsigned instruction;
    Segment segment;
};
constexpr LoadRow fixed_loads[] = {
    {X86_INS_LDS, Segment::ds},   {X86_INS_LES, Segment::es},  {X86_INS_LSS, Segment::ss},
    {X86_INS_LFS, Segment::fs},   {X86_INS_LGS, Segment::gs},  {X86_INS_LJMP, Segment::cs},
    {X86_INS_LCALL, Segment::cs}, {X86_INS_RETF, Segment::cs}, {X86_INS_IRET, Segment::cs},
    {X86_INS_IRETD, Segment::cs},
};

// Operands that name memory without reaching it.
constexpr unsigned address_only[] = {X86_INS_LEA, X86_INS_NOP};

// Works on any table whose rows have a `capstone` field, and returns the table's end when no row
// matches; callers must test for that before they read the row.
template <typename Table, typename Key>
auto find_row(const Table& table, Key key) {
    return std::find_if(std::begin(table), std::end(table), [key](const auto& row) { return row.capstone == key; });
}

template <size_t N>
bool listed(const unsigned (&table)[N], unsigned id) {
    return std::find(std::begin(table), std::end(table), id) != std::end(table);
}

std::optional<Segment> segment_register(unsigned capstone) {
    const auto* row = find_row(segments, capstone);
    if (row == std::end(segments)) return std::nullopt;
    return row->segment;
}

// An operand without a base or index has a register id that is in no row, so it comes out as none.
AddressRegister address_register(unsigned capstone) {
    const auto* row = find_row(address_registers, capstone);
    return row == std::end(address_registers) ? AddressRegister::none : row->reg;
}

// An override names the segment; without one, BP, EBP and ESP as base mean SS.
Segment segment_of(const x86_op_mem& mem) {
    if (const auto s = segment_register(mem.segment)) return *s;
    // SP is not tested because 16-bit addressing cannot use it as a base. [BP+SI] goes through SS,
    // [BX+SI] through DS.
    const bool stack_base = mem.base == X86_REG_BP || mem.base == X86_REG_EBP || mem.base == X86_REG_ESP;
    return stack_base ? Segment::ss : Segment::ds;
}

std::optional<Segment> override_prefix(uint8_t prefix) {
    switch (prefix) {
        case X86_PREFIX_ES: return Segment::es;
        case X86_PREFIX_CS: return Segment::cs;
        case X86_PREFIX_SS: return Segment::ss;
        case X86_PREFIX_DS: return Segment::ds;
        case X86_PREFIX_FS: return Segment::fs;
        case X86_PREFIX_GS: return Segment::gs;
        default: return std::nullopt;
    }
}

// ES is value 0 and gives 1; DS is value 3 and gives 8.
uint8_t bit(Segment s) { return static_cast<uint8_t>(1u << static_cast<int>(s)); }

// The one segment register every access goes through, if there is one.
std::optional<Segment> only_segment(const MemoryUse& use) {
    // PUSH [BP+4] reads and pushes through SS, so the answer is SS; PUSH [BX] reads through DS and
    // pushes through SS, so there is none. An instruction that does not touch memory also gives
    // none, so an empty result alone does not mean mixed segments.
    std::optional<Segment> only;
    if (use.stack) only = Segment::ss;
    for (int i = 0; i < use.operand_count; ++i) {
        const Segment s = use.operands[i].segment;
        if (only && *only != s) return std::nullopt;
        only = s;
    }
    return only;
}

// What the learner's interpreter needs: no LOCK or REP, and no more
// operands than kept.
LoopInstruction interpreted(const cs_insn& insn) {
    const cs_x86& x86 = insn.detail->x86;
    LoopInstruction d;
    d.length = static_cast<uint8_t>(insn.size);
    d.operand32 = std::find(std::begin(x86.prefix), std::end(x86.prefix), 0x66) != std::end(x86.prefix);
    d.address_size = x86.addr_size;
    // Clipped to the four places in `ops`, so the copy below cannot run past the array; the id
    // still tells that operands were left out.
    d.op_count = std::min<uint8_t>(x86.op_count, 4);
    for (int i = 0; i < d.op_count; ++i) d.ops[i] = x86.operands[i];
    // Capstone keeps LOCK and the REP prefixes in prefix[0]. Id 0 makes the interpreter refuse the
    // instruction, while its length stays valid.
    d.id = x86.prefix[0] == 0 && x86.op_count <= 4 ? insn.id : 0;
    return d;
}

}  // namespace

// Kept at the same slot number as the MemoryUse in uses_. The bytes and the ip are what
// loop_instruction_at checks before it trusts `loop`.
struct InstructionCache::Source {
    uint8_t bytes[max_length];
    uint16_t ip;
    LoopInstruction loop;
};

const char* segment_name(Segment s) { return segment_names[static_cast<int>(s)]; }

InstructionCache::InstructionCache(const board::Memory& memory)
    : memory_(memory), index_(static_cast<uint32_t*>(std::calloc(board::Memory::size, sizeof(uint32_t)))) {
    if (!index_) throw std::bad_alloc();
    csh handle = 0;
    if (cs_open(CS_ARCH_X86, CS_MODE_16, &handle) != CS_ERR_OK) throw std::runtime_error("Capstone does not start");
    handle_ = handle;
    // Detail must be on before cs_malloc, which allocates the detail block only then; describe and
    // interpreted read operands and prefixes from it.
    cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON);
    insn_ = cs_malloc(handle);
}

InstructionCache::~InstructionCache() {
    if (insn_ != nullptr) cs_free(insn_, 1);
    csh handle = handle_;
    cs_close(&handle);
}

const MemoryUse& InstructionCache::decode(uint32_t linear, uint16_t ip) {
    if (linear >= board::Memory::size) return outside_memory_;  // nothing runs there but the flash, unmapped
    uint32_t slot;
    if (free_.empty()) {
        uses_.emplace_back();
        sources_.emplace_back();
        // Taken after the vectors grew, so the first instruction gets slot 1 and lies in uses_[0].
        // Zero stays free to mean "not decoded".
        slot = static_cast<uint32_t>(uses_.size());
    } else {
        slot = free_.back();
        free_.pop_back();
    }
    decode_into(slot, linear, ip);
    index_[linear] = slot;
    // forget does not clear this bit again. A stale one costs a needless scan; a missing one would
    // let a store pass without dropping the entry.
    lines_.set(linear / line_size);
    return uses_[slot - 1];
}

// Decoded at its offset in CS: a branch's target comes out as one too.
void InstructionCache::decode_into(uint32_t slot, uint32_t linear, uint16_t ip) {
    const uint8_t* code = memory_.pointer(linear);
    // Near the end of memory fewer than 15 bytes are left, and neither the copy nor Capstone may
    // read beyond them.
    size_t left = std::min<size_t>(max_length, board::Memory::size - linear);
    Source& source = sources_[slot - 1];
    // Copied before disassembly, because cs_disasm_iter moves `code`, `left` and `address` past
    // the instruction.
    std::memcpy(source.bytes, code, left);
    source.ip = ip;
    uint64_t address = ip;
    MemoryUse use;  // an opcode Capstone does not know: the processor faults on it before any access
    use.length = 1;
    LoopInstruction loop;
    if (cs_disasm_iter(handle_, &code, &left, &address, insn_)) {
        use = describe(*insn_);
        use.length = static_cast<uint8_t>(insn_->size);
        loop = interpreted(*insn_);
    }
    uses_[slot - 1] = use;
    source.loop = loop;
}

const LoopInstruction& InstructionCache::loop_instruction_at(uint32_t linear, uint16_t ip) {
    const uint32_t slot = index_[linear];
    if (slot == 0) {
        decode(linear, ip);
        // The slot is read again from index_, since decode has just assigned it.
        return sources_[index_[linear] - 1].loop;
    }
    const Source& source = sources_[slot - 1];
    // The same bytes mean another target at another ip: EB FE jumps to 0100 when decoded at 0100,
    // but to 0200 at 0200. Decoding again reuses the slot, so index_ and lines_ stay as they are.
    if (source.ip != ip || std::memcmp(source.bytes, memory_.pointer(linear), uses_[slot - 1].length) != 0)
        decode_into(slot, linear, ip);
    return source.loop;
}

MemoryUse InstructionCache::describe(const cs_insn& insn) const {
    const cs_x86& x86 = insn.detail->x86;
    MemoryUse use;
    use.stack = listed(stack_instructions, insn.id);
    if (!listed(address_only, insn.id)) {
        for (int i = 0; i < x86.op_count && use.operand_count < use.operands.size(); ++i) {
            const cs_x86_op& op = x86.operands[i];
            if (op.type != X86_OP_MEM) continue;
            MemoryOperand& m = use.operands[use.operand_count++];
            m.segment = segment_of(op.mem);
            m.base = address_register(op.mem.base);
            m.index = address_register(op.mem.index);
            m.scale = static_cast<uint8_t>(op.mem.scale);
            m.displacement = static_cast<int32_t>(op.mem.disp);
            m.address32 = x86.addr_size == 4;
        }
    }
    if (insn.id == X86_INS_XLATB) {  // DS:[BX + AL], which Capstone lists no operand for
        MemoryOperand& m = use.operands[use.operand_count++];
        m.segment = override_prefix(x86.prefix[1]).value_or(Segment::ds);
        m.address32 = x86.addr_size == 4;
        m.base = m.address32 ? AddressRegister::ebx : AddressRegister::bx;
        m.index = AddressRegister::al;
    }
    const auto* fixed = std::find_if(std::begin(fixed_loads), std::end(fixed_loads),
                                     [&](const LoadRow& row) { return row.instruction == insn.id; });
    if (fixed != std::end(fixed_loads)) use.loads |= bit(fixed->segment);
    // Only the first operand, the destination, counts: MOV DS,AX loads DS, while MOV AX,DS loads
    // nothing.
    if ((insn.id == X86_INS_MOV || insn.id == X86_INS_POP) && x86.op_count > 0 && x86.operands[0].type == X86_OP_REG) {
        if (const auto s = segment_register(x86.operands[0].reg)) use.loads |= bit(*s);
    }
    use.far_return = insn.id == X86_INS_RETF;
    // RETF 4 gives 4; a plain RETF has no operand and leaves 0.
    if (use.far_return && x86.op_count > 0 && x86.operands[0].type == X86_OP_IMM)
        use.far_return_drops = static_cast<uint16_t>(x86.operands[0].imm);
    // Must come after the stack flag and all operands, XLAT's included, are filled in, as it is
    // worked out from them.
    use.only_segment = only_segment(use);
    return use;
}

// `first` lies up to 14 bytes before the store, because a long instruction that starts there can
// still reach into it.
void InstructionCache::forget(uint32_t first, uint32_t linear, int size) {
    const uint32_t end = std::min<uint32_t>(linear + static_cast<uint32_t>(size), board::Memory::size);
    for (uint32_t a = first; a < end; ++a) {
        const uint32_t slot = index_[a];
        // An entry that ends at or before the store is kept. For a store at 0200, three bytes from
        // 01FD end at 0200 and stay; three from 01FE reach 0201 and are dropped. Lengths are at
        // least 1, even for unknown opcodes, so whatever starts inside the store goes.
        if (slot == 0 || a + uses_[slot - 1].length <= linear) continue;
        index_[a] = 0;
        // The record itself is left untouched until decode hands the slot out again.
        free_.push_back(slot);
    }
}

}  // namespace runner
