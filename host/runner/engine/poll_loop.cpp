#include "host/runner/engine/poll_loop.h"

#include <algorithm>
#include <optional>

#include "host/board/machine.h"
#include "host/runner/engine/instruction_cache.h"
#include "host/runner/engine/loop_instruction.h"

namespace runner {
namespace {

// EFLAGS bits the arithmetic sets.
constexpr uint32_t carry = 0x001, parity = 0x004, adjust = 0x010, zero = 0x040, sign = 0x080, overflow = 0x800;
constexpr uint32_t arithmetic_flags = carry | parity | adjust | zero | sign | overflow;
constexpr int flag_bits[] = {0, 2, 4, 6, 7, 11};
constexpr int zero_bit = 6;

constexpr uint32_t ram_end = 0x100000;  // past it the A20 gate decides
constexpr int max_instructions = 256;   // a pass longer than this is not a wait loop
constexpr size_t max_steps = 64;
// A wait loop is looked at when at least this many more of its reads would
// come out the same: fewer are not worth the two stops.
constexpr uint64_t passes_worth_a_look = 16;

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
constexpr unsigned segment_ids[] = {X86_REG_ES, X86_REG_CS, X86_REG_SS, X86_REG_DS, X86_REG_FS, X86_REG_GS};
constexpr int es = 0, cs = 1, ss = 2, ds = 3, fs = 4, gs = 5;
constexpr int sp_family = 4;

const RegisterRow* general_register(unsigned id) {
    const auto* row = std::find_if(std::begin(registers), std::end(registers),
                                   [id](const RegisterRow& r) { return r.capstone == id; });
    return row == std::end(registers) ? nullptr : row;
}

int segment_register(unsigned id) {
    const auto* at = std::find(std::begin(segment_ids), std::end(segment_ids), id);
    return at == std::end(segment_ids) ? -1 : static_cast<int>(at - std::begin(segment_ids));
}

uint32_t mask_of(int width) { return width == 32 ? 0xFFFFFFFFu : (1u << width) - 1; }
uint32_t sign_of(int width) { return 1u << (width - 1); }

uint32_t parity_flag(uint32_t result) { return __builtin_parity(result & 0xFF) == 0 ? parity : 0; }
uint32_t result_flags(uint32_t result, int width) {
    return (result == 0 ? zero : 0) | ((result & sign_of(width)) != 0 ? sign : 0) | parity_flag(result);
}

// a + b or a - b in `width` bits: the result and all six flags.
uint32_t add_flags(uint32_t a, uint32_t b, int width, bool subtract, uint32_t& result) {
    const uint32_t m = mask_of(width);
    a &= m;
    b &= m;
    result = (subtract ? a - b : a + b) & m;
    uint32_t f = result_flags(result, width) | ((a ^ b ^ result) & 0x10 ? adjust : 0);
    if (subtract) {
        if (a < b) f |= carry;
        if ((a ^ b) & (a ^ result) & sign_of(width)) f |= overflow;
    } else {
        if (result < a) f |= carry;
        if (~(a ^ b) & (a ^ result) & sign_of(width)) f |= overflow;
    }
    return f;
}

// The Jcc conditions on EFLAGS; 0 where the instruction is none.
uint32_t flags_read_by(unsigned jcc) {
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

bool condition_holds(unsigned jcc, uint32_t f) {
    const bool z = f & zero, c = f & carry, s = f & sign, o = f & overflow, p = f & parity;
    switch (jcc) {
        case X86_INS_JE: return z;
        case X86_INS_JNE: return !z;
        case X86_INS_JB: return c;
        case X86_INS_JAE: return !c;
        case X86_INS_JBE: return c || z;
        case X86_INS_JA: return !c && !z;
        case X86_INS_JS: return s;
        case X86_INS_JNS: return !s;
        case X86_INS_JO: return o;
        case X86_INS_JNO: return !o;
        case X86_INS_JP: return p;
        case X86_INS_JNP: return !p;
        case X86_INS_JL: return s != o;
        case X86_INS_JGE: return s == o;
        case X86_INS_JLE: return z || s != o;
        case X86_INS_JG: return !z && s == o;
        default: return false;
    }
}

// One counting step on `value`: the flags it sets.
uint32_t count_once(const PollLoop::Count& c, uint32_t& value) {
    const uint32_t m = mask_of(c.width);
    uint32_t result = 0;
    switch (c.kind) {
        case PollLoop::Count::Kind::add:
        case PollLoop::Count::Kind::subtract: {
            const uint32_t f = add_flags(value, c.constant, c.width, c.kind == PollLoop::Count::Kind::subtract, result);
            value = (value & ~m) | result;
            return f;
        }
        case PollLoop::Count::Kind::compare: return add_flags(value, c.constant, c.width, true, result);
        case PollLoop::Count::Kind::test: return result_flags(value & c.constant & m, c.width);
    }
    return 0;
}

uint32_t flags_set_by(const PollLoop::Count& c) { return c.keeps_carry ? arithmetic_flags & ~carry : arithmetic_flags; }

}  // namespace

// One pass, interpreted: the registers as it leaves them, the stores it
// makes (kept aside, the board's memory is not touched), and what the
// counting registers do in it.
class PollLoop::Pass {
public:
    Pass(PollLoop& loop, const LoopRegisters& start, const LoopRead& read, const std::array<bool, 8>& counting)
        : loop_(loop),
          r_(start),
          read_(read),
          counting_(counting),
          steps_(loop.steps_),
          stores_(loop.stores_),
          read_before_stored_(loop.read_before_stored_) {
        steps_.clear();
        stores_.clear();
        read_before_stored_.clear();
    }

    // False when the pass is not one to learn.
    bool run() {
        const uint32_t start_ip = r_.eip, start_cs = r_.segment[cs];
        for (int n = 0; n < max_instructions; ++n) {
            const auto ip = static_cast<uint16_t>(r_.eip);
            const LoopInstruction* d = loop_.instruction(linear(cs, ip), ip);
            if (d == nullptr || !step(*d)) return false;
            if (r_.eip == start_ip && r_.segment[cs] == start_cs)
                return flash_reads_ == 1 && counted_flags_ == 0 && memory_as_found();
        }
        return false;
    }

    const LoopRegisters& registers() const { return r_; }
    uint32_t unknown_flags() const { return unknown_flags_; }

private:
    uint32_t linear(int segment, uint32_t offset) const { return (uint32_t{r_.segment[segment]} << 4) + offset; }

    // --- registers
    bool counting(const RegisterRow& reg) const { return counting_[reg.family]; }
    uint32_t get(const RegisterRow& reg) const { return (r_.gpr[reg.family] >> reg.shift) & mask_of(reg.width); }
    void put(const RegisterRow& reg, uint32_t value) {
        const uint32_t m = mask_of(reg.width) << reg.shift;
        r_.gpr[reg.family] = (r_.gpr[reg.family] & ~m) | ((value << reg.shift) & m);
    }

    // --- memory
    static bool in_ram(uint32_t address, int bytes) {
        return address < ram_end && static_cast<uint32_t>(bytes) <= ram_end - address;
    }
    std::optional<uint32_t> effective_address(const x86_op_mem& mem, const LoopInstruction& d, int& segment) const {
        uint32_t offset = static_cast<uint32_t>(mem.disp);
        const unsigned base = mem.base, index = mem.index;
        for (unsigned id : {base, index}) {
            if (id == X86_REG_INVALID) continue;
            const RegisterRow* reg = general_register(id);
            if (reg == nullptr || reg->width == 8 || counting(*reg)) return std::nullopt;
            offset += get(*reg) * (id == index ? static_cast<uint32_t>(mem.scale) : 1u);
        }
        if (d.address_size == 2) offset &= 0xFFFF;
        segment = mem.segment != X86_REG_INVALID ? segment_register(mem.segment)
                  : (base == X86_REG_BP || base == X86_REG_EBP || base == X86_REG_ESP || base == X86_REG_SP) ? ss
                                                                                                             : ds;
        if (segment < 0) return std::nullopt;
        return linear(segment, offset);
    }

    bool load(uint32_t address, int bytes, uint32_t& value) {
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
        if (!in_ram(address, bytes)) return false;
        for (int i = 0; i < bytes; ++i) {
            const uint32_t a = address + static_cast<uint32_t>(i);
            const auto byte = static_cast<uint8_t>(value >> (8 * i));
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
        for (const auto& [address, byte] : read_before_stored_) {
            for (const auto& s : stores_) {
                if (s.first == address && s.second != byte) return false;
            }
        }
        return true;
    }

    std::pair<uint32_t, uint8_t>* stored(uint32_t address) {
        for (auto& s : stores_) {
            if (s.first == address) return &s;
        }
        return nullptr;
    }

    bool push(int bytes, uint32_t value) {
        const auto sp = static_cast<uint16_t>(r_.gpr[sp_family] - static_cast<uint32_t>(bytes));
        r_.gpr[sp_family] = (r_.gpr[sp_family] & 0xFFFF0000) | sp;
        return store(linear(ss, sp), bytes, value);
    }

    bool pop(int bytes, uint32_t& value) {
        const auto sp = static_cast<uint16_t>(r_.gpr[sp_family]);
        if (!load(linear(ss, sp), bytes, value)) return false;
        r_.gpr[sp_family] = (r_.gpr[sp_family] & 0xFFFF0000) | static_cast<uint16_t>(sp + bytes);
        return true;
    }

    // --- operands: a value, and whether it is a count
    bool value_of(const cs_x86_op& op, const LoopInstruction& d, uint32_t& value, bool& counted) {
        counted = false;
        switch (op.type) {
            case X86_OP_IMM: value = static_cast<uint32_t>(op.imm) & mask_of(8 * op.size); return true;
            case X86_OP_REG: {
                const RegisterRow* reg = general_register(op.reg);
                if (reg != nullptr) {
                    value = get(*reg);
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
        r_.eflags = (r_.eflags & ~defined) | (values & defined);
        unknown_flags_ = (unknown_flags_ & ~defined) | unknown;
        counted_flags_ &= ~defined;
    }

    bool add_count(const Count& c) {
        if (steps_.size() >= max_steps) return false;
        const auto index = static_cast<int8_t>(steps_.size());
        steps_.push_back({false, c, {}});
        const uint32_t set = flags_set_by(c);
        set_flags(set, count_once(c, r_.gpr[c.family]));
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
            set_flags(arithmetic_flags, result_flags(result, width), adjust);
        } else {
            set_flags(arithmetic_flags, f);
        }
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
            if (reg->shift != 0) return false;
            return add_count(
                {down ? Count::Kind::subtract : Count::Kind::add, reg->family, static_cast<uint8_t>(width), 1, true});
        }
        uint32_t result = 0;
        const uint32_t f = add_flags(a, 1, width, down, result);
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
        n &= 0x1F;
        if (n == 0) return true;
        if (static_cast<int>(n) >= width) return false;
        uint32_t result = 0, out = 0;
        const uint32_t m = mask_of(width);
        switch (d.id) {
            case X86_INS_SHL:
                result = (a << n) & m;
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
        if (reads & unknown_flags_) return false;
        const bool taken = condition_holds(d.id, r_.eflags);
        if (reads & counted_flags_) {
            if (steps_.size() >= max_steps) return false;
            Branch b{d.id, taken, r_.eflags & ~counted_flags_, counted_flags_, {}};
            b.source = source_;
            steps_.push_back({true, {}, b});
        }
        if (taken) jump(d, static_cast<uint32_t>(d.ops[0].imm));
        return true;
    }

    void jump(const LoopInstruction& d, uint32_t target) { r_.eip = d.operand32 ? target : target & 0xFFFF; }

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
                if (d.op_count != 2 || !value_of(d.ops[1], d, value, counted) || counted) return false;
                return write_to(d.ops[0], d, value);
            case X86_INS_LEA: {
                if (d.op_count != 2 || d.ops[1].type != X86_OP_MEM) return false;
                int segment = 0;
                const auto at = effective_address(d.ops[1].mem, d, segment);
                if (!at) return false;
                return write_to(d.ops[0], d, *at - (uint32_t{r_.segment[segment]} << 4));
            }
            case X86_INS_NOT:
                if (d.op_count != 1 || !value_of(d.ops[0], d, value, counted) || counted) return false;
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
                if (d.op_count != 0 || !pop(stack_bytes, value)) return false;
                jump(d, value);
                return true;
            case X86_INS_JMP:
                if (d.op_count != 1 || d.ops[0].type != X86_OP_IMM) return false;
                jump(d, static_cast<uint32_t>(d.ops[0].imm));
                return true;
            default: return false;
        }
    }

    PollLoop& loop_;
    LoopRegisters r_;
    const LoopRead read_;
    const std::array<bool, 8> counting_;
    int flash_reads_ = 0;
    uint32_t unknown_flags_ = 0;
    uint32_t counted_flags_ = 0;
    std::array<int8_t, 12> source_{};
    // The loop's own, which keep their room from one wait to the next.
    std::vector<Step>& steps_;
    std::vector<std::pair<uint32_t, uint8_t>>& stores_;
    std::vector<std::pair<uint32_t, uint8_t>>& read_before_stored_;
};

PollLoop::PollLoop(InstructionCache& code) : code_(code) {}

// Past the RAM the A20 gate decides what answers, and the learner does not.
const LoopInstruction* PollLoop::instruction(uint32_t linear, uint16_t ip) {
    if (linear + 16 > ram_end) return nullptr;
    const LoopInstruction& d = code_.loop_instruction_at(linear, ip);
    return d.id != 0 ? &d : nullptr;
}

// The pass's steps are left in steps_.
bool PollLoop::learn(const LoopRegisters& before, const LoopRegisters& after, const LoopRead& read) {
    if (before.eip != after.eip || before.segment != after.segment || before.eflags != after.eflags) return false;
    std::array<bool, 8> counting{};
    for (int f = 0; f < 8; ++f) counting[f] = before.gpr[f] != after.gpr[f];
    if (counting[sp_family]) return false;
    Pass pass(*this, before, read, counting);
    if (!pass.run()) return false;
    const LoopRegisters& got = pass.registers();
    const uint32_t known = ~pass.unknown_flags();
    if (got.gpr != after.gpr || got.eip != after.eip || got.segment != after.segment ||
        ((got.eflags ^ after.eflags) & known & arithmetic_flags) != 0)
        return false;
    return true;
}

uint64_t PollLoop::advance(LoopRegisters& now, uint64_t limit) const {
    if (const auto passes = passes_at_once(steps_, now.gpr, limit)) return *passes;
    return passes_one_by_one(steps_, now.gpr, limit);
}

uint64_t passes_one_by_one(const std::vector<PollLoop::Step>& steps, std::array<uint32_t, 8>& registers,
                           uint64_t limit) {
    std::array<uint32_t, max_steps> step_flags{};
    uint64_t passes = 0;
    while (passes < limit) {
        std::array<uint32_t, 8> values = registers;
        bool same_way = true;
        for (size_t i = 0; i < steps.size() && same_way; ++i) {
            const PollLoop::Step& s = steps[i];
            if (!s.is_branch) {
                step_flags[i] = count_once(s.count, values[s.count.family]);
                continue;
            }
            uint32_t f = s.branch.fixed_flags;
            for (int bit : flag_bits) {
                const uint32_t b = 1u << bit;
                if (s.branch.counted_flags & b) f = (f & ~b) | (step_flags[s.branch.source[bit]] & b);
            }
            same_way = condition_holds(s.branch.condition, f) == s.branch.taken;
        }
        if (!same_way) break;
        registers = values;
        ++passes;
    }
    return passes;
}

namespace {

// The least j >= 0 with u + j * d = 0 in `width` bits, if there is one.
std::optional<uint64_t> passes_to_zero(uint32_t u, uint32_t d, int width) {
    const uint32_t m = mask_of(width);
    u &= m;
    d &= m;
    if (u == 0) return 0;
    if (d == 0) return std::nullopt;
    const int t = __builtin_ctz(d);
    if ((u & ((1u << t) - 1)) != 0) return std::nullopt;
    const uint32_t odd = d >> t;
    uint32_t inverse = odd;  // Newton's iteration doubles the good bits: 3, 6, 12, 24, 48
    for (int i = 0; i < 5; ++i) inverse *= 2 - odd * inverse;
    return (0u - (u >> t) * inverse) & (m >> t);
}

}  // namespace

// Where every count adds a constant to its register, each in one width, and
// every branch asks only whether a count came out zero, a register moves by
// the same amount each pass and a count comes out zero first in the pass
// that a linear congruence gives.
std::optional<uint64_t> passes_at_once(const std::vector<PollLoop::Step>& steps, std::array<uint32_t, 8>& registers,
                                       uint64_t limit) {
    using Kind = PollLoop::Count::Kind;
    std::array<uint32_t, 8> delta{};
    std::array<uint8_t, 8> width{};
    for (const PollLoop::Step& s : steps) {
        if (s.is_branch) {
            const unsigned c = s.branch.condition;
            if ((c != X86_INS_JE && c != X86_INS_JNE) || s.branch.counted_flags == 0 ||
                !(s.branch.counted_flags & zero))
                return std::nullopt;
            continue;
        }
        const PollLoop::Count& c = s.count;
        if (c.kind == Kind::test || (width[c.family] != 0 && width[c.family] != c.width)) return std::nullopt;
        width[c.family] = c.width;
        if (c.kind == Kind::add) delta[c.family] += c.constant;
        if (c.kind == Kind::subtract) delta[c.family] -= c.constant;
    }
    // The first pass, one step after the other: what each count comes out
    // as, whether a branch already goes another way, and if not, in which
    // pass it turns.
    std::array<uint32_t, 8> values = registers;
    std::array<uint32_t, max_steps> result{};
    uint64_t passes = limit;
    for (size_t i = 0; i < steps.size(); ++i) {
        const PollLoop::Step& s = steps[i];
        if (!s.is_branch) {
            const PollLoop::Count& c = s.count;
            const uint32_t before = values[c.family];
            count_once(c, values[c.family]);
            result[i] = (c.kind == Kind::compare ? before - c.constant : values[c.family]) & mask_of(c.width);
            continue;
        }
        const int source = s.branch.source[zero_bit];
        const PollLoop::Count& c = steps[source].count;
        const bool was_zero = (s.branch.condition == X86_INS_JE) == s.branch.taken;
        if ((result[source] == 0) != was_zero) return 0;
        const uint32_t d = delta[c.family] & mask_of(c.width);
        std::optional<uint64_t> turns;
        if (was_zero) {
            if (d != 0) turns = 1;
        } else {
            turns = passes_to_zero(result[source], d, c.width);
        }
        if (turns) passes = std::min(passes, *turns);
    }
    for (int f = 0; f < 8; ++f) {
        if (width[f] == 0) continue;
        const uint32_t m = mask_of(width[f]);
        const auto moved = static_cast<uint32_t>(registers[f] + static_cast<uint32_t>(passes) * delta[f]);
        registers[f] = (registers[f] & ~m) | (moved & m);
    }
    return passes;
}

// --- when to look -----------------------------------------------------------

PollWatch::PollWatch(board::Machine& machine, InstructionCache& code) : machine_(machine), loop_(code) {}

// The same read as the last one, with nothing else on the bus since,
// counts towards a wait loop. The loop is then looked for where the
// processor's state can be read and written, at the start of a block: the
// next block to start is the place, and the loop is one when the processor
// comes back there after one more such read.
void PollWatch::flash_read(const LoopRead& read) {
    const uint64_t events = machine_.trace().count();
    const bool again = read_.address == read.address && read_.width == read.width && read_.value == read.value &&
                       events == events_ + 1;
    read_ = read;
    events_ = events;
    if (!again) {
        phase_ = Phase::watching;
        repeats_ = 0;
        given_up_ = false;
    } else if (phase_ == Phase::watching && !given_up_ && ++repeats_ >= 2 &&
               machine_.repeatable_flash_reads(read.address, read.width) >= passes_worth_a_look) {
        phase_ = Phase::place;
    }
}

void PollWatch::block_started(uint64_t address, LoopProcessor& processor) {
    const uint64_t events = machine_.trace().count();
    if (phase_ == Phase::place) {
        place_ = address;
        before_ = processor.registers_at(address);
        place_events_ = events;
        phase_ = Phase::back_at_place;
        return;
    }
    if (address != place_) {
        if (events > place_events_ + 1) phase_ = Phase::watching;
        return;
    }
    phase_ = Phase::watching;
    repeats_ = 0;
    // A loop that is not learnt is not looked at again while it goes on.
    if (events == place_events_ + 1 && events_ == events)
        given_up_ = !take_passes(processor.registers_at(address), processor);
}

bool PollWatch::take_passes(const LoopRegisters& after, LoopProcessor& processor) {
    if (!processor.real_mode()) return false;
    if (!loop_.learn(before_, after, read_)) return false;
    LoopRegisters now = after;
    const uint64_t passes = loop_.advance(now, machine_.repeatable_flash_reads(read_.address, read_.width));
    if (passes == 0) return false;
    machine_.repeat_flash_reads(read_.address, read_.width, read_.value, passes);
    events_ = machine_.trace().count();
    for (int i = 0; i < 8; ++i) {
        if (now.gpr[i] != after.gpr[i]) processor.set_general(i, now.gpr[i]);
    }
    return true;
}

}  // namespace runner
