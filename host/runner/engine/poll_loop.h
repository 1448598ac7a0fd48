// The wait for a write cycle, taken many passes at a time: when to look
// (PollWatch) and what a pass does (PollLoop), all but the reads and writes
// of the processor's registers, which only the emulator makes. While the part
// writes, the program reads the same place of the flash again and again and
// gets the same answer (a 16-bit read sees the toggle bit flip twice), and
// between two reads it runs the same instructions, all but a count the
// same. Unicorn would take each pass through its slow memory path; most of
// an Upload's time would go there.
//
// So one pass is learnt: interpreted from the registers the emulator had at
// a place in the loop, and held against the registers it had there one pass
// (one read) later; only a pass that comes out exactly the same is used.
// Registers that differ from pass to pass (the count) may only be counted
// up or down and compared, and their comparisons may only decide branches.
// Anything else about the pass (another bus access, a store that a later
// pass would read differently, an instruction outside the few known here)
// and nothing is learnt: the emulator runs on as before. Each following
// pass then differs from the learnt one only in those registers, so
// following them alone, branch by branch, tells how many passes go the same
// way; those are taken at once, and the pass where the way changes, like
// the read where the part's answer changes, runs on the emulator again.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace board {
class Machine;
}

namespace runner {

class InstructionCache;

// What the emulator holds of the processor: general registers in the
// encoding's order (EAX ECX EDX EBX ESP EBP ESI EDI), segment registers in
// theirs (ES CS SS DS FS GS).
struct LoopRegisters {
    std::array<uint32_t, 8> gpr{};
    uint32_t eip = 0;
    uint32_t eflags = 0;
    std::array<uint16_t, 6> segment{};
    bool operator==(const LoopRegisters&) const = default;
};

// The flash read of each pass and what the board answers to it.
struct LoopRead {
    uint32_t address = 0;
    int width = 0;
    uint32_t value = 0;
};

class PollLoop {
public:
    // The instructions come from `code`, the data from its memory (real
    // mode: a segment's base is its selector times 16).
    explicit PollLoop(InstructionCache& code);
    PollLoop(const PollLoop&) = delete;
    PollLoop& operator=(const PollLoop&) = delete;

    // Learns the pass from `before` to `after`, which are the emulator's
    // registers at the same place one `read` apart. False when that pass is
    // not one that repeats as described above.
    bool learn(const LoopRegisters& before, const LoopRegisters& after, const LoopRead& read);
    // After a learn that returned true: how many of the passes from `now`
    // on, at most `limit`, go the way of the learnt one; `now` becomes the
    // registers after them.
    uint64_t advance(LoopRegisters& now, uint64_t limit) const;

    // One step of the counting registers: an ADD (INC, DEC, SUB by a
    // constant) or a comparison (CMP, TEST) of one of them with a constant.
    struct Count {
        enum class Kind : uint8_t { add, subtract, compare, test } kind;
        uint8_t family;  // the general register
        uint8_t width;   // bits: 8, 16 or 32, the low part of the register
        uint32_t constant;
        bool keeps_carry;  // INC and DEC
    };
    // A conditional branch on flags that a count set: the way it took.
    struct Branch {
        unsigned condition;  // Capstone's instruction id of the Jcc
        bool taken;
        uint32_t fixed_flags;             // the flags no count set, as they were
        uint32_t counted_flags;           // the flags a count set...
        std::array<int8_t, 12> source{};  // ...and which step, by flag bit
    };
    struct Step {
        bool is_branch;
        Count count;
        Branch branch;
    };

private:
    // interpret_pass (pass_interpreter.h) runs a pass of code_ into steps_,
    // in the room below.
    friend class PassInterpreter;

    InstructionCache& code_;
    std::vector<Step> steps_;
    // Room for the pass being learnt, kept from one wait to the next.
    std::vector<std::pair<uint32_t, uint8_t>> stores_;
    std::vector<std::pair<uint32_t, uint8_t>> read_before_stored_;
};

// What the watch needs of the processor at the start of a block, which
// the emulator reads and writes through Unicorn.
class LoopProcessor {
public:
    // The registers now; EIP from `block`, the address where the block
    // starts (Unicorn's may still be an earlier block's).
    virtual LoopRegisters registers_at(uint64_t block) const = 0;
    // Real mode: a segment's base is its selector x 16, as the interpreter
    // has it.
    virtual bool real_mode() const = 0;
    // Writes general register `number` (the encoding's order).
    virtual void set_general(int number, uint32_t value) = 0;

protected:
    ~LoopProcessor() = default;
};

// When to look: the same flash read again and again, with nothing else on
// the bus in between. At the third, the next block to start is the place
// to look; back there one read later, the pass in between goes to the
// interpreter, and the passes that would each read the same and go the
// same way are taken at once: the board as their reads leave it, the
// counting registers as their steps leave them.
class PollWatch {
public:
    PollWatch(board::Machine& machine, InstructionCache& code);

    // Each flash read of the program, as the board answered it.
    void flash_read(const LoopRead& read);
    // Whether the start of a block is to be shown now; seldom, so the
    // emulator asks before it does anything else.
    bool looking() const { return phase_ != Phase::watching; }
    // A block of the program's image starts at `address`.
    void block_started(uint64_t address, LoopProcessor& processor);

private:
    bool take_passes(const LoopRegisters& after, LoopProcessor& processor);

    enum class Phase { watching, place, back_at_place };
    board::Machine& machine_;
    PollLoop loop_;
    Phase phase_ = Phase::watching;
    LoopRead read_;
    uint64_t events_ = 0;  // the bus's event count at that read
    int repeats_ = 0;
    bool given_up_ = false;
    uint64_t place_ = 0;
    uint64_t place_events_ = 0;
    LoopRegisters before_;
};

// The two ways `advance` counts the passes that go the learnt way from
// `registers` on, at most `limit`, leaving `registers` as those passes do:
// one pass after the other, and, where the steps allow it, at once (empty
// where they do not). Both are here to be held against each other.
uint64_t passes_one_by_one(const std::vector<PollLoop::Step>& steps, std::array<uint32_t, 8>& registers,
                           uint64_t limit);
std::optional<uint64_t> passes_at_once(const std::vector<PollLoop::Step>& steps, std::array<uint32_t, 8>& registers,
                                       uint64_t limit);

}  // namespace runner
