#include "host/runner/engine/poll_loop.h"

#include <algorithm>
#include <optional>

#include "host/board/machine.h"
#include "host/runner/engine/instruction_cache.h"
#include "host/runner/engine/loop_instruction.h"
#include "host/runner/engine/pass_interpreter.h"

namespace runner {

using namespace loop_pass;

namespace {

// A wait loop is looked at when at least this many more of its reads would
// come out the same: fewer are not worth the two stops.
constexpr uint64_t passes_worth_a_look = 16;

}  // namespace

PollLoop::PollLoop(InstructionCache& code) : code_(code) {}

// The pass's steps are left in steps_.
bool PollLoop::learn(const LoopRegisters& before, const LoopRegisters& after, const LoopRead& read) {
    if (before.eip != after.eip || before.segment != after.segment || before.eflags != after.eflags) return false;
    std::array<bool, 8> counting{};
    for (int f = 0; f < 8; ++f) counting[f] = before.gpr[f] != after.gpr[f];
    if (counting[sp_family]) return false;
    const auto pass = interpret_pass(*this, before, read, counting);
    if (!pass) return false;
    const LoopRegisters& got = pass->registers;
    const uint32_t known = ~pass->unknown_flags;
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
