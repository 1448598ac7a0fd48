// The wait for a write cycle, taken many passes at a time
// (host/runner/engine/poll_loop.h). The real program's Upload gives the bus
// the same cycles at the same times, and leaves the same flash, as when
// every pass runs on the emulator; loops that do more than count are not
// learnt; and the passes counted at once are those counted one by one.
#include <capstone/capstone.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "host/board/machine.h"
#include "host/runner/engine/instruction_cache.h"
#include "host/runner/engine/poll_loop.h"
#include "host/runner/program_run.h"
#include "host/runner/terminal/screen_text.h"
#include "tests/e2e/board_run.h"

namespace {

namespace fs = std::filesystem;

// --- loops of a few instructions, at 1000:0100 --------------------------

constexpr uint16_t code_segment = 0x1000;
constexpr uint32_t code = 0x10100;
constexpr uint32_t poll_address = 0xFFFE0100;
constexpr uint32_t status = 0xBF40;  // what the part answers, pass after pass

enum { eax, ecx, edx, ebx, esp, ebp, esi, edi };

struct Loop {
    const char* name;
    std::vector<uint8_t> bytes;
    uint16_t place;  // the offset where both register sets are taken
    std::function<void(runner::LoopRegisters&)> before;
    std::function<void(runner::LoopRegisters&)> after;  // one pass later, as the processor has them
    bool learnt;
};
void PrintTo(const Loop& l, std::ostream* os) { *os << l.name; }

runner::LoopRegisters registers_at(uint16_t place) {
    runner::LoopRegisters r;
    r.segment = {0, code_segment, 0x2000, 0x2000, 0, 0};  // ES CS SS DS FS GS
    r.eip = place;
    r.eflags = 0x0046;  // as CMP leaves them for equal words
    r.gpr[esp] = 0xFFF0;
    r.gpr[ebx] = poll_address;
    r.gpr[edx] = status;
    r.gpr[eax] = status;  // the last pass's read
    return r;
}

// mov ax,es:[ebx] / cmp ax,dx / jne out, then the loop's own tail.
std::vector<uint8_t> poll_then(std::vector<uint8_t> tail) {
    std::vector<uint8_t> b = {0x26, 0x67, 0x8B, 0x03, 0x39, 0xD0};
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

const Loop loops[] = {
    // dec cx / jnz top: the count of the program's own wait.
    {"counted_down", poll_then({0x75, 0x05, 0x49, 0x75, 0xF5, 0x90, 0x90, 0xF4}), 0x108,
     [](auto& r) { r.gpr[ecx] = 100; }, [](auto& r) { r.gpr[ecx] = 99; }, true},
    // inc word [0200h] / jmp top: the count in memory, which a pass changes.
    {"count_in_memory", poll_then({0x75, 0x06, 0xFF, 0x06, 0x00, 0x02, 0xEB, 0xF2, 0xF4}), 0x108, [](auto&) {},
     [](auto&) {}, false},
    // in al,61h / dec cx / jnz top: another bus access in the pass.
    {"port_read", poll_then({0x75, 0x06, 0xE4, 0x61, 0x49, 0x75, 0xF3, 0x90, 0xF4}), 0x108,
     [](auto& r) { r.gpr[ecx] = 100; }, [](auto& r) { r.gpr[ecx] = 99; }, false},
    // mov al,[si] / inc si / jmp top: the count as an address.
    {"count_as_address", poll_then({0x75, 0x05, 0x8A, 0x04, 0x46, 0xEB, 0xF3, 0xF4}), 0x108,
     [](auto& r) { r.gpr[esi] = 0x10; }, [](auto& r) { r.gpr[esi] = 0x11; }, false},
    // The emulator's registers one pass later are not what the pass leaves.
    {"another_pass_than_seen", poll_then({0x75, 0x05, 0x49, 0x75, 0xF5, 0x90, 0x90, 0xF4}), 0x108,
     [](auto& r) { r.gpr[ecx] = 100; }, [](auto& r) { r.gpr[ecx] = 98; }, false},
    // mov ax,es:[ebx] again / dec cx / jnz top: two flash reads a pass.
    {"two_reads", poll_then({0x75, 0x08, 0x26, 0x67, 0x8B, 0x03, 0x49, 0x75, 0xF1, 0x90, 0xF4}), 0x108,
     [](auto& r) { r.gpr[ecx] = 100; }, [](auto& r) { r.gpr[ecx] = 99; }, false},
};

class WaitLoop : public ::testing::TestWithParam<Loop> {};

TEST_P(WaitLoop, is_learnt_only_when_its_passes_differ_in_a_count_alone) {
    const Loop& l = GetParam();
    board::Memory memory;
    for (size_t i = 0; i < l.bytes.size(); ++i) memory.write8(code + static_cast<uint32_t>(i), l.bytes[i]);
    runner::LoopRegisters before = registers_at(l.place), after = registers_at(l.place);
    l.before(before);
    l.before(after);
    l.after(after);
    runner::InstructionCache code(memory);
    runner::PollLoop loop(code);
    EXPECT_EQ(loop.learn(before, after, {poll_address, 2, status}), l.learnt);
}

INSTANTIATE_TEST_SUITE_P(Runner, WaitLoop, ::testing::ValuesIn(loops),
                         [](const auto& info) { return std::string(info.param.name); });

// From CX = 99 the count comes out zero in the 99th pass: that one runs on
// the emulator and leaves the loop; the 98 before it are taken at once.
TEST(WaitLoop, takes_the_passes_until_the_count_turns_a_branch_or_the_limit) {
    board::Memory memory;
    const std::vector<uint8_t> bytes = loops[0].bytes;
    for (size_t i = 0; i < bytes.size(); ++i) memory.write8(code + static_cast<uint32_t>(i), bytes[i]);
    runner::LoopRegisters before = registers_at(0x108);
    before.gpr[ecx] = 0xABCD0000 | 100;  // DEC CX leaves the top half alone
    runner::LoopRegisters after = before;
    after.gpr[ecx] -= 1;
    runner::InstructionCache code(memory);
    runner::PollLoop loop(code);
    ASSERT_TRUE(loop.learn(before, after, {poll_address, 2, status}));

    runner::LoopRegisters now = after;
    EXPECT_EQ(loop.advance(now, 1'000'000), 98u);
    EXPECT_EQ(now.gpr[ecx], 0xABCD0001u);
    now = after;
    EXPECT_EQ(loop.advance(now, 10), 10u);
    EXPECT_EQ(now.gpr[ecx], 0xABCD0000u | 89);
    now.gpr[ecx] = 0xABCD0001;
    EXPECT_EQ(loop.advance(now, 10), 0u);
}

// --- counting at once and one by one ---------------------------------------

using Kind = runner::PollLoop::Count::Kind;

runner::PollLoop::Step count(Kind kind, uint8_t family, uint8_t width, uint32_t constant, bool keeps_carry = false) {
    return {false, {kind, family, width, constant, keeps_carry}, {}};
}

// A branch on the zero flag of step `source`.
runner::PollLoop::Step on_zero(unsigned condition, bool taken, int8_t source) {
    runner::PollLoop::Step s{true, {}, {condition, taken, 0x0002, 0x0040, {}}};
    s.branch.source[6] = source;
    return s;
}

struct Counting {
    const char* name;
    std::vector<runner::PollLoop::Step> steps;
    uint32_t start;  // ECX; a 16-bit count leaves its top half alone
    uint64_t limit;
};
void PrintTo(const Counting& c, std::ostream* os) { *os << c.name; }

const Counting countings[] = {
    {"dec_jnz", {count(Kind::subtract, ecx, 16, 1, true), on_zero(X86_INS_JNE, true, 0)}, 0x12340000 | 500, 100000},
    {"dec_jnz_past_the_limit", {count(Kind::subtract, ecx, 32, 1, true), on_zero(X86_INS_JNE, true, 0)}, 90000, 1000},
    {"inc_cmp_jne",
     {count(Kind::add, ecx, 32, 1, true), count(Kind::compare, ecx, 32, 4000), on_zero(X86_INS_JNE, true, 1)},
     17,
     100000},
    {"inc_cmp_je_out",
     {count(Kind::add, ecx, 16, 1, true), count(Kind::compare, ecx, 16, 7), on_zero(X86_INS_JE, false, 1)},
     0x5678FFF0,
     100000},
    {"add_odd_wraps", {count(Kind::add, ecx, 16, 3), on_zero(X86_INS_JNE, true, 0)}, 5, 100000},
    {"add_even_never_zero", {count(Kind::add, ecx, 16, 2), on_zero(X86_INS_JNE, true, 0)}, 5, 50000},
    {"add_even_reaches_zero", {count(Kind::subtract, ecx, 32, 6), on_zero(X86_INS_JNE, true, 0)}, 6 * 1234, 100000},
    {"sub_then_add_back",
     {count(Kind::subtract, ecx, 32, 5), count(Kind::add, ecx, 32, 4), on_zero(X86_INS_JNE, true, 1)},
     300,
     100000},
    {"zero_every_pass_until_moved", {count(Kind::compare, ecx, 32, 0), on_zero(X86_INS_JE, true, 0)}, 0, 1000},
    {"already_the_other_way", {count(Kind::subtract, ecx, 32, 1, true), on_zero(X86_INS_JNE, true, 0)}, 1, 1000},
};

class PassesAtOnce : public ::testing::TestWithParam<Counting> {};

TEST_P(PassesAtOnce, are_the_passes_one_by_one) {
    const Counting& c = GetParam();
    std::array<uint32_t, 8> at_once{}, one_by_one{};
    at_once[ecx] = one_by_one[ecx] = c.start;
    const auto passes = runner::passes_at_once(c.steps, at_once, c.limit);
    ASSERT_TRUE(passes.has_value());
    EXPECT_EQ(*passes, runner::passes_one_by_one(c.steps, one_by_one, c.limit));
    EXPECT_EQ(at_once, one_by_one);
}

INSTANTIATE_TEST_SUITE_P(Runner, PassesAtOnce, ::testing::ValuesIn(countings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PassesAtOnce, leave_comparisons_other_than_zero_to_one_by_one) {
    const std::vector<runner::PollLoop::Step> steps = {count(Kind::add, ecx, 32, 1),
                                                       {true, {}, {X86_INS_JB, true, 0x0002, 0x0001, {}}}};
    std::array<uint32_t, 8> r{};
    EXPECT_FALSE(runner::passes_at_once(steps, r, 10).has_value());
}

// --- the real program -------------------------------------------------------

struct BusRun {
    uint64_t events = 0;
    uint64_t hash = 1469598103934665603ull;  // FNV-1a over every bus event
    uint64_t end_ns = 0;
    std::vector<uint8_t> flash;
    std::string outcome;
    std::string screen;
};

struct UploadCase {
    const char* name;
    board::ChipKind chip;
    std::function<void(board::FlashConfig&)> fault;
};
void PrintTo(const UploadCase& u, std::ostream* os) { *os << u.name; }

BusRun upload(const UploadCase& u, const fs::path& drive, bool every_pass) {
    fs::remove_all(drive);
    fs::create_directories(drive);
    std::vector<uint8_t> image(128 * 1024);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    e2e::write_bytes(drive / "NEW.BIN", image);
    runner::RunSetup setup;
    setup.com = e2e::read_bytes(T29FLASH_COM);
    setup.config.flash.kind = u.chip;
    u.fault(setup.config.flash);
    // The shortcut runs on the strict processor, the reference on the plain
    // one: each pass on it is what the shortcut leaves out.
    setup.processor = {.strict = !every_pass, .every_pass = every_pass};
    setup.board = runner::BareDrive{drive};
    setup.keys = runner::parse_key_script("3 Enter 'NEW.BIN' Enter y");
    runner::ProgramRun program(std::move(setup));
    BusRun run;
    runner::Watch watch;
    watch.bus_kinds = board::every_trace_kind;
    watch.bus = [&](const board::TraceEvent& e) {
        const uint64_t fields[] = {static_cast<uint64_t>(e.kind), e.address, e.width, e.value,
                                   e.interrupts_enabled,          e.time_ns};
        for (uint64_t f : fields) run.hash = (run.hash ^ f) * 1099511628211ull;
        ++run.events;
    };
    program.watch(std::move(watch));
    const runner::Outcome outcome = program.run();
    board::Machine& machine = program.machine();
    run.outcome = std::to_string(static_cast<int>(outcome.kind)) + " " + outcome.detail;
    run.end_ns = machine.now_ns();
    run.flash = machine.flash().contents();
    run.screen = runner::screen_text(machine.video(), false);
    return run;
}

class UploadWaits : public ::testing::TestWithParam<UploadCase> {};

TEST_P(UploadWaits, give_the_bus_what_every_pass_on_the_emulator_gives) {
    e2e::TempDir dir;
    const BusRun taken = upload(GetParam(), dir.path() / "a", false);
    const BusRun every = upload(GetParam(), dir.path() / "b", true);
    EXPECT_EQ(taken.outcome, every.outcome);
    EXPECT_EQ(taken.events, every.events);
    EXPECT_EQ(taken.hash, every.hash);
    EXPECT_EQ(taken.end_ns, every.end_ns);
    EXPECT_TRUE(taken.flash == every.flash);
    EXPECT_EQ(taken.screen, every.screen);
    EXPECT_GT(every.events, 1'000'000u);  // the waits were there to take
}

// A cycle that runs past the poll's bound once, into the long wait; a slow
// one in every pass; the part that needs its protection written back at
// start, slow once.
INSTANTIATE_TEST_SUITE_P(Runner, UploadWaits,
                         ::testing::Values(UploadCase{"slow_past_the_bound", board::ChipKind::sst_07,
                                                      [](auto& f) {
                                                          f.faults.slow_pages = {{1, 5, 2000}};
                                                      }},
                                           UploadCase{"slow_in_every_pass", board::ChipKind::winbond_c1,
                                                      [](auto& f) {
                                                          f.faults.slow_pages = {{board::every_pass, 3, 2000}};
                                                      }},
                                           UploadCase{"unprotected_and_slow_once", board::ChipKind::winbond_c1,
                                                      [](auto& f) {
                                                          f.protection_on = false;
                                                          f.faults.slow_pages = {{2, 0, 1000}};
                                                      }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
