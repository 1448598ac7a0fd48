/*
 * Executes one trip round a wait loop on a copy of the registers, and accepts it only if it
 * returns to its starting CS:IP in a repeatable state. Each instruction is fetched, dispatched by
 * step and run through value_of and write_to, which keep plain values apart from registers marked
 * as counts. Arithmetic on counts, and branches on its flags, are recorded as steps from which
 * later passes can be computed. Whatever is not supported returns false up the chain, and
 * interpret_pass then returns nothing. The lists of steps and stores belong to the loop and are
 * rewritten by each interpretation.
 */
#include "host/runner/engine/pass_interpreter.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "host/board/machine.h"
#include "host/runner/engine/instruction_cache.h"
#include "host/runner/engine/loop_instruction.h"

namespace runner {

using namespace loop_pass;

namespace {

constexpr uint32_t ram_end = 0x100000;  // past it the A20 gate decides
constexpr int max_instructions = 256;   // a pass longer than this is not a wait loop

// Places a Capstone register inside its 32-bit register: AH is family 0, shift 8, width 8, that is
// bits 8 to 15 of EAX.
struct RegisterRow {
    unsigned capstone;
    uint8_t family;  // 0..7, the encoding's order
    uint8_t shift;   // 8 for AH, CH, DH, BH
    uint8_t width;
};
constexpr RegisterRow registers[] = {
    {X86_REG_AL, 0, 0, 8},   {X86_REG_CL, 1, 0, 8},   {X86_REG_DL, 2, 0, 8},   {X86_REG_BL, 3, 0, 8},
    {X86_REG_AH, 0, 8, 8},   {X86_REG_CH, 1, 8, 8},   {X86_REG_DH, 2, 8, 8},   {X86_REG_BH, 3, 8, 8},
    {X86_REG_AX, 0, 0, 16},  {X86_REG_CX, 1, 0, 16},  {X86_REG_DX, 2, 0, 16},  {X86_REG_BX, 3, 0, 16},
    {X86_REG_SP, 4, 0, 16},  {X86_REG_BP, 5, 0, 16},  {X86_REG_SI, 6, 0, 16},  {X86_REG_DI, 7, 0, 16},
    {X86_REG_EAX, 0, 0, 32}, {X86_REG_ECX, 1, 0, 32}, {X86_REG_EDX, 2, 0, 32}, {X86_REG_EBX, 3, 0, 32},
    {X86_REG_ESP, 4, 0, 32}, {X86_REG_EBP, 5, 0, 32}, {X86_REG_ESI, 6, 0, 32}, {X86_REG_EDI, 7, 0, 32},
};
// The position of an id here is its index in LoopRegisters::segment, so this order and the
// constants below must change together.
constexpr unsigned segment_ids[] = {X86_REG_ES, X86_REG_CS, X86_REG_SS, X86_REG_DS, X86_REG_FS, X86_REG_GS};
constexpr int es = 0, cs = 1, ss = 2, ds = 3, fs = 4, gs = 5;

const RegisterRow* general_register(unsigned id) {
    const auto* row = std::find_if(std::begin(registers), std::end(registers),
                                   [id](const RegisterRow& r) { return r.capstone == id; });
    return row == std::end(registers) ? nullptr : row;
}

int segment_register(unsigned id) {
    const auto* at = std::find(std::begin(segment_ids), std::end(segment_ids), id);
    return at == std::end(segment_ids) ? -1 : static_cast<int>(at - std::begin(segment_ids));
}

// The Jcc conditions on EFLAGS; 0 where the instruction is none.
uint32_t flags_read_by(unsigned jcc) {
    // Both senses of a condition read the same flags; condition_holds tells them apart. JCXZ and
    // LOOP test a register and are not listed, so step refuses them.
    switch (jcc) {
        case X86_INS_JE:
        case X86_INS_JNE: return zero;
        case X86_INS_JB:
        case X86_INS_JAE: return carry;
        case X86_INS_JBE:
        case X86_INS_JA: return carry | zero;
        case X86_INS_JS:
        case X86_INS_JNS: return sign;
        case X86_INS_JO:
        case X86_INS_JNO: return overflow;
        case X86_INS_JP:
        case X86_INS_JNP: return parity;
        case X86_INS_JL:
        case X86_INS_JGE: return sign | overflow;
        case X86_INS_JLE:
        case X86_INS_JG: return zero | sign | overflow;
        default: return 0;
    }
}

// INC and DEC leave CF alone. After CMP CX, 5 and DEC CX, a JB therefore still depends on the CMP.
uint32_t flags_set_by(const PollLoop::Count& c) { return c.keeps_carry ? arithmetic_flags & ~carry : arithmetic_flags; }

}  // namespace

// One pass, interpreted: the registers as it leaves them, the stores it
// makes (kept aside, the board's memory is not touched), and what the
// counting registers do in it.
class PassInterpreter {
    using Count = PollLoop::Count;
    using Branch = PollLoop::Branch;
    using Step = PollLoop::Step;

public:
    PassInterpreter(PollLoop& loop, const LoopRegisters& start, const LoopRead& read,
                    const std::array<bool, 8>& counting)
        : loop_(loop),
          r_(start),
          read_(read),
          counting_(counting),
          steps_(loop.steps_),
          stores_(loop.stores_),
          read_before_stored_(loop.read_before_stored_) {
        // These lists live in the loop, so what an earlier pass recorded is gone from here on,
        // even if this pass is refused.
        steps_.clear();
        stores_.clear();
        read_before_stored_.clear();
    }

    // False when the pass is not one to learn.
    bool run() {
        const uint32_t start_ip = r_.eip, start_cs = r_.segment[cs];
        // The bound ends the attempt when control leaves the loop and does not come back to the
        // start.
        for (int n = 0; n < max_instructions; ++n) {
            const auto ip = static_cast<uint16_t>(r_.eip);
            const LoopInstruction* d = instruction(linear(cs, ip), ip);
            if (d == nullptr || !step(*d)) return false;
            // Tested after the step, because the pass begins at this very address. The pass must
            // then have made exactly one flash read, and no flag may still come from a count, as
            // such a flag could differ at the start of the next pass.
            if (r_.eip == start_ip && r_.segment[cs] == start_cs)
                return flash_reads_ == 1 && counted_flags_ == 0 && memory_as_found();
        }
        return false;
    }

    const LoopRegisters& registers() const { return r_; }
    uint32_t unknown_flags() const { return unknown_flags_; }

private:
    // Segment 0x1234 with offset 0x0010 gives 0x12340 + 0x10 = 0x12350. The sum is not wrapped at
    // 1 MB; fetches, loads and stores check the limit themselves.
    uint32_t linear(int segment, uint32_t offset) const { return (uint32_t{r_.segment[segment]} << 4) + offset; }

    // The instruction at CS:`ip`; none where the interpreter does not know
    // it. Past the RAM the A20 gate decides what answers, and the learner
    // does not.
    const LoopInstruction* instruction(uint32_t linear, uint16_t ip) {
        // An x86 instruction has at most 15 bytes, so 16 bytes of room keep the whole of it below
        // the limit.
        if (linear + 16 > ram_end) return nullptr;
        const LoopInstruction& d = loop_.code_.loop_instruction_at(linear, ip);
        return d.id != 0 ? &d : nullptr;
    }

    // --- registers
    bool counting(const RegisterRow& reg) const { return counting_[reg.family]; }
    uint32_t get(const RegisterRow& reg) const { return (r_.gpr[reg.family] >> reg.shift) & mask_of(reg.width); }
    void put(const RegisterRow& reg, uint32_t value) {
        // Only the named part changes: 0x12 put into AH turns 0xAABBCCDD into 0xAABB12DD.
        const uint32_t m = mask_of(reg.width) << reg.shift;
        r_.gpr[reg.family] = (r_.gpr[reg.family] & ~m) | ((value << reg.shift) & m);
    }

    // --- memory
    static bool in_ram(uint32_t address, int bytes) {
        // Subtracting avoids the overflow that address + bytes could have, and the first test
        // keeps the difference positive. Two bytes at 0xFFFFF fail, as only one is left.
        return address < ram_end && static_cast<uint32_t>(bytes) <= ram_end - address;
    }
    // Gives a linear address and reports the segment used, which LEA needs to get back to the
    // offset. An address built on a count is refused: it would move from pass to pass, while the
    // recorded stores have fixed addresses.
    std::optional<uint32_t> effective_address(const x86_op_mem& mem, const LoopInstruction& d, int& segment) const {
        uint32_t offset = static_cast<uint32_t>(mem.disp);
        const unsigned base = mem.base, index = mem.index;
        for (unsigned id : {base, index}) {
            if (id == X86_REG_INVALID) continue;
            const RegisterRow* reg = general_register(id);
            if (reg == nullptr || reg->width == 8 || counting(*reg)) return std::nullopt;
            offset += get(*reg) * (id == index ? static_cast<uint32_t>(mem.scale) : 1u);
        }
        // 16-bit addressing wraps inside the segment: BX = 0xFFFF with displacement 2 gives offset
        // 0x0001.
        if (d.address_size == 2) offset &= 0xFFFF;
        // A segment named by the operand wins. Otherwise an address based on BP or SP goes through
        // SS and any other through DS, as on the processor.
        segment = mem.segment != X86_REG_INVALID ? segment_register(mem.segment)
                  : (base == X86_REG_BP || base == X86_REG_EBP || base == X86_REG_ESP || base == X86_REG_SP) ? ss
                                                                                                             : ds;
        if (segment < 0) return std::nullopt;
        return linear(segment, offset);
    }

    bool load(uint32_t address, int bytes, uint32_t& value) {
        // The flash read must be the first of the pass and have the address and width the caller
        // gave. Its value then comes from the caller, and memory is not consulted.
        if (address >= board::Machine::flash_base) {
            if (flash_reads_++ != 0 || address != read_.address || bytes != read_.width) return false;
            value = read_.value;
            return true;
        }
        if (!in_ram(address, bytes)) return false;
        value = 0;
        for (int i = 0; i < bytes; ++i) {
            const uint32_t a = address + static_cast<uint32_t>(i);
            uint8_t byte = 0;
            // The pass's own stores come first, since the board's memory still holds the older
            // bytes. Only bytes taken from memory are noted for memory_as_found.
            if (const auto* kept = stored(a)) {
                byte = kept->second;
            } else {
                byte = loop_.code_.memory().read8(a);
                read_before_stored_.emplace_back(a, byte);
            }
            value |= uint32_t{byte} << (8 * i);
        }
        return true;
    }

    bool store(uint32_t address, int bytes, uint32_t value) {
        // A store outside the RAM, to flash for instance, ends the attempt.
        if (!in_ram(address, bytes)) return false;
        for (int i = 0; i < bytes; ++i) {
            const uint32_t a = address + static_cast<uint32_t>(i);
            const auto byte = static_cast<uint8_t>(value >> (8 * i));
            // Each address has one entry, and a later store replaces its byte, so the list ends up
            // with what memory would hold after the pass.
            if (auto* kept = stored(a)) {
                kept->second = byte;
            } else {
                stores_.emplace_back(a, byte);
            }
        }
        return true;
    }

    // A byte this pass read from memory before it stored it reads the same
    // in the next pass only if the pass leaves it as it found it (the
    // return address of a call in the loop).
    bool memory_as_found() const {
        // A loop that increments a byte in memory reads 5 and stores 6; it is refused, because the
        // next pass would read 6. Storing 5 back is accepted. A byte that is read and not stored
        // has no match in the inner loop and passes.
        for (const auto& [address, byte] : read_before_stored_) {
            for (const auto& s : stores_) {
                if (s.first == address && s.second != byte) return false;
            }
        }
        return true;
    }

    // The pointer is good only until the next byte is appended, which may move the vector's
    // contents.
    std::pair<uint32_t, uint8_t>* stored(uint32_t address) {
        for (auto& s : stores_) {
            if (s.first == address) return &s;
        }
        return nullptr;
    }

    bool push(int bytes, uint32_t value) {
        const auto sp = static_cast<uint16_t>(r_.gpr[sp_family] - static_cast<uint32_t>(bytes));
        // Only SP moves and wraps, while the upper half of ESP stays: a push of 2 bytes at SP
        // 0x0000 goes to 0xFFFE.
        r_.gpr[sp_family] = (r_.gpr[sp_family] & 0xFFFF0000) | sp;
        return store(linear(ss, sp), bytes, value);
    }

    bool pop(int bytes, uint32_t& value) {
        const auto sp = static_cast<uint16_t>(r_.gpr[sp_family]);
        // The load uses the old SP, and SP moves only once the load has succeeded.
        if (!load(linear(ss, sp), bytes, value)) return false;
        r_.gpr[sp_family] = (r_.gpr[sp_family] & 0xFFFF0000) | static_cast<uint16_t>(sp + bytes);
        return true;
    }

    // --- operands: a value, and whether it is a count
    bool value_of(const cs_x86_op& op, const LoopInstruction& d, uint32_t& value, bool& counted) {
        counted = false;
        switch (op.type) {
            // Cuts a sign-extended immediate to the operand's size: -1 in a 16-bit operand becomes
            // 0xFFFF, the form the flag arithmetic expects.
            case X86_OP_IMM: value = static_cast<uint32_t>(op.imm) & mask_of(8 * op.size); return true;
            case X86_OP_REG: {
                const RegisterRow* reg = general_register(op.reg);
                if (reg != nullptr) {
                    value = get(*reg);
                    // A count is reported and not refused here, because two_operands and inc_dec
                    // can turn it into a step; the other callers refuse it.
                    counted = counting(*reg);
                    return true;
                }
                const int s = segment_register(op.reg);
                if (s < 0) return false;
                value = r_.segment[s];
                return true;
            }
            case X86_OP_MEM: {
                int segment = 0;
                const auto at = effective_address(op.mem, d, segment);
                return at && load(*at, op.size, value);
            }
            default: return false;
        }
    }

    // A write of anything but a count's own step to a counting register, or
    // of a segment register that changes more than a base, is not learnt.
    bool write_to(const cs_x86_op& op, const LoopInstruction& d, uint32_t value) {
        if (op.type == X86_OP_REG) {
            if (const RegisterRow* reg = general_register(op.reg)) {
                if (counting(*reg)) return false;
                put(*reg, value);
                return true;
            }
            const int s = segment_register(op.reg);
            // CS, SS and the -1 of an unknown register all fail here.
            if (s != es && s != ds && s != fs && s != gs) return false;
            r_.segment[s] = static_cast<uint16_t>(value);
            return true;
        }
        if (op.type != X86_OP_MEM) return false;
        int segment = 0;
        const auto at = effective_address(op.mem, d, segment);
        return at && store(*at, op.size, value);
    }

    // --- flags
    void set_flags(uint32_t defined, uint32_t values, uint32_t unknown = 0) {
        // Defined bits take their new values and lose both the unknown and the counted mark; the
        // bits in unknown are then marked again. A shift by 4 defines all six flags this way but
        // leaves AF and OF marked unknown.
        r_.eflags = (r_.eflags & ~defined) | (values & defined);
        unknown_flags_ = (unknown_flags_ & ~defined) | unknown;
        counted_flags_ &= ~defined;
    }

    // Records one operation on a count and also carries it out once, so that the registers at the
    // end of the pass include it. Each flag it sets then points to this step's index, from which a
    // later branch learns where its flags come from. With at most 64 steps the index fits in
    // int8_t.
    bool add_count(const Count& c) {
        if (steps_.size() >= max_steps) return false;
        const auto index = static_cast<int8_t>(steps_.size());
        steps_.push_back({false, c, {}});
        const uint32_t set = flags_set_by(c);
        set_flags(set, count_once(c, r_.gpr[c.family]));
        // The mark has to follow set_flags, which clears it for the same bits.
        counted_flags_ |= set;
        for (int bit : flag_bits) {
            if (set & (1u << bit)) source_[bit] = index;
        }
        return true;
    }

    // ADD, SUB, CMP, AND, OR, XOR, TEST; a count only by a constant (TEST
    // also with itself).
    bool two_operands(const LoopInstruction& d) {
        if (d.op_count != 2) return false;
        const cs_x86_op &dst = d.ops[0], &src = d.ops[1];
        uint32_t a = 0, b = 0;
        bool a_counted = false, b_counted = false;
        if (!value_of(dst, d, a, a_counted) || !value_of(src, d, b, b_counted)) return false;
        const int width = 8 * dst.size;
        if (a_counted || b_counted) {
            const RegisterRow* reg = dst.type == X86_OP_REG ? general_register(dst.reg) : nullptr;
            // The count must be the destination and sit in the low bits, where count_once works.
            // ADD CX, 3 can become a step; ADD AX, CX and ADD CH, 1 cannot when CX is the count.
            if (reg == nullptr || reg->shift != 0 || !a_counted) return false;
            const bool with_itself = src.type == X86_OP_REG && src.reg == dst.reg;
            if (b_counted && !(with_itself && d.id == X86_INS_TEST)) return false;
            Count c{Count::Kind::add, reg->family, static_cast<uint8_t>(width), b, false};
            switch (d.id) {
                case X86_INS_ADD: break;
                case X86_INS_SUB: c.kind = Count::Kind::subtract; break;
                case X86_INS_CMP: c.kind = Count::Kind::compare; break;
                case X86_INS_TEST:
                    c.kind = Count::Kind::test;
                    // TEST CX, CX has the count on both sides, so b is only its value in this
                    // pass. A constant of all ones, 0xFFFF for CX, makes count_once test the
                    // count's current value instead.
                    if (with_itself) c.constant = mask_of(width);
                    break;
                default: return false;
            }
            return add_count(c);
        }
        uint32_t result = 0, f = 0;
        switch (d.id) {
            case X86_INS_ADD: f = add_flags(a, b, width, false, result); break;
            case X86_INS_SUB:
            case X86_INS_CMP: f = add_flags(a, b, width, true, result); break;
            case X86_INS_AND:
            case X86_INS_TEST: result = a & b; break;
            case X86_INS_OR: result = a | b; break;
            case X86_INS_XOR: result = a ^ b; break;
            default: return false;
        }
        if (d.id == X86_INS_AND || d.id == X86_INS_TEST || d.id == X86_INS_OR || d.id == X86_INS_XOR) {
            // These four instructions clear CF and OF, which result_flags leaves at 0, and leave
            // AF undefined, hence its mark.
            set_flags(arithmetic_flags, result_flags(result, width), adjust);
        } else {
            set_flags(arithmetic_flags, f);
        }
        // CMP and TEST stop at the flags; writing the result back would record a change the loop
        // does not make.
        if (d.id == X86_INS_CMP || d.id == X86_INS_TEST) return true;
        return write_to(dst, d, result);
    }

    bool inc_dec(const LoopInstruction& d) {
        if (d.op_count != 1) return false;
        uint32_t a = 0;
        bool counted = false;
        if (!value_of(d.ops[0], d, a, counted)) return false;
        const int width = 8 * d.ops[0].size;
        const bool down = d.id == X86_INS_DEC;
        if (counted) {
            const RegisterRow* reg = general_register(d.ops[0].reg);
            // A step holds a family and a width but no shift, so a count in AH, CH, DH or BH
            // cannot be recorded. The row exists, because value_of reports a count only for a
            // general register.
            if (reg->shift != 0) return false;
            return add_count(
                {down ? Count::Kind::subtract : Count::Kind::add, reg->family, static_cast<uint8_t>(width), 1, true});
        }
        uint32_t result = 0;
        const uint32_t f = add_flags(a, 1, width, down, result);
        // CF is left out of the defined bits, so its value and its marks from an earlier
        // instruction survive.
        set_flags(arithmetic_flags & ~carry, f);
        return write_to(d.ops[0], d, result);
    }

    bool shift(const LoopInstruction& d) {
        if (d.op_count != 2 || d.ops[1].type == X86_OP_MEM) return false;
        uint32_t a = 0, n = 0;
        bool a_counted = false, n_counted = false;
        if (!value_of(d.ops[0], d, a, a_counted) || !value_of(d.ops[1], d, n, n_counted)) return false;
        if (a_counted || n_counted) return false;
        const int width = 8 * d.ops[0].size;
        // The processor uses only the low five bits of the shift count, so 33 shifts by 1 and 32
        // does nothing.
        n &= 0x1F;
        // With a count of 0 the operand and all flags stay as they are, so set_flags must not run.
        if (n == 0) return true;
        // Five bits still allow 8 to 31 on a byte or 16 to 31 on a word. These are refused, which
        // also keeps width - n positive below.
        if (static_cast<int>(n) >= width) return false;
        uint32_t result = 0, out = 0;
        const uint32_t m = mask_of(width);
        switch (d.id) {
            case X86_INS_SHL:
                result = (a << n) & m;
                // The last bit to leave goes to CF: the byte 0x81 shifted left by 1 gives 0x02
                // with out = 1.
                out = (a >> (width - static_cast<int>(n))) & 1;
                break;
            case X86_INS_SHR:
                result = a >> n;
                out = (a >> (n - 1)) & 1;
                break;
            default: return false;
        }
        uint32_t f = result_flags(result, width) | (out ? carry : 0);
        uint32_t unknown = adjust;
        // OF is defined only for a shift by one. SHL sets it when the new top bit differs from CF,
        // as in 0x81 to 0x02 with carry 1; SHR sets it to the old top bit. For longer shifts it is
        // marked unknown.
        if (n == 1) {
            const bool o =
                d.id == X86_INS_SHL ? (((result & sign_of(width)) != 0) != (out != 0)) : (a & sign_of(width)) != 0;
            if (o) f |= overflow;
        } else {
            unknown |= overflow;
        }
        set_flags(arithmetic_flags, f, unknown);
        return write_to(d.ops[0], d, result);
    }

    bool branch(const LoopInstruction& d, uint32_t reads) {
        if (d.op_count != 1 || d.ops[0].type != X86_OP_IMM) return false;
        // With an undefined flag the direction on the real processor cannot be told, so the pass
        // is refused.
        if (reads & unknown_flags_) return false;
        const bool taken = condition_holds(d.id, r_.eflags);
        // A branch that reads at least one flag of a count may go the other way in a later pass.
        // It is kept as a step with the direction taken now, the flags that do not come from
        // counts, and the step behind each one that does.
        if (reads & counted_flags_) {
            if (steps_.size() >= max_steps) return false;
            Branch b{d.id, taken, r_.eflags & ~counted_flags_, counted_flags_, {}};
            // The table is copied whole, though set_flags does not clear old entries; only those
            // whose bit is in the branch's counted flags have a meaning.
            b.source = source_;
            steps_.push_back({true, {}, b});
        }
        if (taken) jump(d, static_cast<uint32_t>(d.ops[0].imm));
        return true;
    }

    // With a 16-bit operand size the target is cut to IP's width: 0x10005 becomes 0x0005.
    void jump(const LoopInstruction& d, uint32_t target) { r_.eip = d.operand32 ? target : target & 0xFFFF; }

    // Moves EIP past the instruction before carrying it out. CALL can then push EIP as the return
    // address, and a branch not taken needs no further work.
    bool step(const LoopInstruction& d) {
        // Real-mode code runs within its 64 KB: IP wraps there.
        r_.eip = (r_.eip + d.length) & 0xFFFF;
        if (const uint32_t reads = flags_read_by(d.id)) return branch(d, reads);
        const int stack_bytes = d.operand32 ? 4 : 2;
        uint32_t value = 0;
        bool counted = false;
        switch (d.id) {
            case X86_INS_NOP: return true;
            case X86_INS_MOV:
            case X86_INS_MOVZX:
                // A copy of a count would be a second changing value with no step to describe it,
                // so it is refused. MOVZX needs nothing extra, since value_of returns the source
                // with its upper bits zero.
                if (d.op_count != 2 || !value_of(d.ops[1], d, value, counted) || counted) return false;
                return write_to(d.ops[0], d, value);
            case X86_INS_LEA: {
                if (d.op_count != 2 || d.ops[1].type != X86_OP_MEM) return false;
                int segment = 0;
                const auto at = effective_address(d.ops[1].mem, d, segment);
                if (!at) return false;
                // Takes the segment base off again, as LEA wants the offset alone: with DS 0x2000,
                // 0x20034 - 0x20000 gives 0x34. Memory is not read, so this does not count as a
                // flash read.
                return write_to(d.ops[0], d, *at - (uint32_t{r_.segment[segment]} << 4));
            }
            case X86_INS_NOT:
                if (d.op_count != 1 || !value_of(d.ops[0], d, value, counted) || counted) return false;
                // NOT changes no flags, so the values and marks from before stay in force.
                return write_to(d.ops[0], d, ~value & mask_of(8 * d.ops[0].size));
            case X86_INS_ADD:
            case X86_INS_SUB:
            case X86_INS_CMP:
            case X86_INS_AND:
            case X86_INS_OR:
            case X86_INS_XOR:
            case X86_INS_TEST: return two_operands(d);
            case X86_INS_INC:
            case X86_INS_DEC: return inc_dec(d);
            case X86_INS_SHL:
            case X86_INS_SHR: return shift(d);
            case X86_INS_PUSH:
                // The operand is read before SP moves, so PUSH SP stores the old SP.
                if (d.op_count != 1 || !value_of(d.ops[0], d, value, counted) || counted) return false;
                return push(stack_bytes, value);
            case X86_INS_POP:
                if (d.op_count != 1 || d.ops[0].type != X86_OP_REG || !pop(stack_bytes, value)) return false;
                return write_to(d.ops[0], d, value);
            case X86_INS_CALL:
                if (d.op_count != 1 || d.ops[0].type != X86_OP_IMM || !push(stack_bytes, r_.eip)) return false;
                jump(d, static_cast<uint32_t>(d.ops[0].imm));
                return true;
            case X86_INS_RET:
                // Only the plain return is taken; a RET that also drops arguments has an operand
                // and is refused.
                if (d.op_count != 0 || !pop(stack_bytes, value)) return false;
                jump(d, value);
                return true;
            case X86_INS_JMP:
                if (d.op_count != 1 || d.ops[0].type != X86_OP_IMM) return false;
                jump(d, static_cast<uint32_t>(d.ops[0].imm));
                return true;
            // Port access, interrupts, HLT and string instructions, among others, end the attempt
            // here.
            default: return false;
        }
    }

    PollLoop& loop_;
    LoopRegisters r_;
    const LoopRead read_;
    // One mark for each register family, so CL, CH, CX and ECX are counts together.
    const std::array<bool, 8> counting_;
    int flash_reads_ = 0;
    uint32_t unknown_flags_ = 0;
    uint32_t counted_flags_ = 0;
    // Indexed by EFLAGS bit number, up to 11 for OF; the value is a position in steps_.
    std::array<int8_t, 12> source_{};
    // The loop's own, which keep their room from one wait to the next.
    std::vector<Step>& steps_;
    std::vector<std::pair<uint32_t, uint8_t>>& stores_;
    std::vector<std::pair<uint32_t, uint8_t>>& read_before_stored_;
};

std::optional<InterpretedPass> interpret_pass(PollLoop& loop, const LoopRegisters& start, const LoopRead& read,
                                              const std::array<bool, 8>& counting) {
    // A refused pass can leave steps and stores from before the refusal in the loop's lists, so
    // they describe a whole pass only when a result is returned.
    PassInterpreter pass(loop, start, read, counting);
    if (!pass.run()) return std::nullopt;
    return InterpretedPass{pass.registers(), pass.unknown_flags()};
}

}  // namespace runner
