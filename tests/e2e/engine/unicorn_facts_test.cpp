// What the engine relies on Unicorn to do (host/runner/engine/unicorn_behaviours.md),
// each on a few bytes of real-mode code run by the library alone: when a
// Unicorn that Debian ships does otherwise, the fact that changed fails
// here by name, and the engine's own tests say what it breaks.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/runner/engine/code_pages.h"
#include "host/runner/engine/library_allocations.h"

namespace {

constexpr uint32_t code_start = 0x10000;  // 1000:0000, where each piece of code starts

class Engine {
public:
    Engine() : memory_(0x100000, 0xF4) {  // HLT everywhere else
        const runner::LibraryAllocations library_owned;
        uc_open(UC_ARCH_X86, UC_MODE_16, &uc_);
        uc_mem_map_ptr(uc_, 0, memory_.size(), UC_PROT_ALL, memory_.data());
        for (int r : {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_SS}) set(r, 0x1000);
        set(UC_X86_REG_SP, 0);
        set(UC_X86_REG_EIP, 0);
    }
    ~Engine() { uc_close(uc_); }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    void place(uint32_t linear, std::vector<uint8_t> bytes) {
        std::memcpy(&memory_[linear], bytes.data(), bytes.size());
    }
    uint16_t word(uint32_t linear) const { return static_cast<uint16_t>(memory_[linear] | memory_[linear + 1] << 8); }
    uint32_t get(int r) const {
        uint32_t v = 0;
        uc_reg_read(uc_, r, &v);
        return v;
    }
    void set(int r, uint32_t v) { uc_reg_write(uc_, r, &v); }
    uc_err run() { return uc_emu_start(uc_, (get(UC_X86_REG_CS) << 4) + (get(UC_X86_REG_IP) & 0xFFFF), 0, 0, 1000); }

    // The hooks call these; the test sets what they do.
    std::function<void(uint32_t)> on_interrupt = [](uint32_t) {};
    std::function<void(bool, uint64_t, int)> on_memory = [](bool, uint64_t, int) {};
    void hook_interrupts() {
        add(UC_HOOK_INTR, reinterpret_cast<void*>(
                              +[](uc_engine*, uint32_t n, void* e) { static_cast<Engine*>(e)->on_interrupt(n); }));
    }
    void hook_memory() {
        add(UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
            reinterpret_cast<void*>(+[](uc_engine*, uc_mem_type t, uint64_t a, int size, int64_t, void* e) {
                static_cast<Engine*>(e)->on_memory(t == UC_MEM_WRITE, a, size);
            }));
    }
    // A hook that does nothing, at one instruction.
    void hook_instruction(uint32_t linear) {
        add(UC_HOOK_CODE, reinterpret_cast<void*>(+[](uc_engine*, uint64_t, uint32_t, void*) {}), linear, linear);
    }
    uc_engine* uc() { return uc_; }

private:
    void add(int type, void* callback, uint64_t first = 1, uint64_t last = 0) {
        uc_hook h;
        ASSERT_EQ(uc_hook_add(uc_, &h, type, callback, this, first, last), UC_ERR_OK);
    }

    std::vector<uint8_t> memory_;
    uc_engine* uc_ = nullptr;
};

// The board serves INT 10h/16h/21h in the hook: IP is past the INT there,
// nothing is pushed, and the program goes on after it, or where the hook
// put CS:IP (a handler of the program run from inside a DOS call). HLT
// ends the run with IP past it.
TEST(UnicornFact, an_int_hook_sees_ip_past_the_int_no_frame_and_sends_the_program_on) {
    for (const bool elsewhere : {false, true}) {
        Engine e;
        e.place(code_start, {0xCD, 0x21, 0xB0, 0x01, 0xF4});  // int 21h; mov al,1; hlt
        e.place(0x20010, {0xB0, 0x02, 0xF4});                 // 2000:0010: mov al,2; hlt
        uint32_t ip = 0, sp = 1;
        e.on_interrupt = [&](uint32_t) {
            ip = e.get(UC_X86_REG_IP);
            sp = e.get(UC_X86_REG_SP);
            if (!elsewhere) return;
            e.set(UC_X86_REG_CS, 0x2000);
            e.set(UC_X86_REG_EIP, 0x0010);
        };
        e.hook_interrupts();
        ASSERT_EQ(e.run(), UC_ERR_OK);
        EXPECT_EQ(ip, 2u);
        EXPECT_EQ(sp, 0u);
        EXPECT_EQ(e.get(UC_X86_REG_AL), elsewhere ? 2u : 1u);
        EXPECT_EQ(e.get(UC_X86_REG_CS), elsewhere ? 0x2000u : 0x1000u);
        EXPECT_EQ(e.get(UC_X86_REG_IP), elsewhere ? 0x13u : 0x05u);
    }
}

// A far CALL with a hook at it pushes the IP of the instruction after it,
// memory hooks on or off.
TEST(UnicornFact, a_far_call_with_a_hook_at_it_pushes_the_ip_after_it) {
    for (const bool memory_hooks : {false, true}) {
        Engine e;
        e.place(code_start, {0xB0, 0x00, 0x9A, 0x00, 0x00, 0x00, 0x30});  // mov al,0; call 3000:0000
        e.hook_instruction(code_start + 2);
        if (memory_hooks) e.hook_memory();
        ASSERT_EQ(e.run(), UC_ERR_OK);
        EXPECT_EQ(e.word(0x1FFFC), 7u);
        EXPECT_EQ(e.word(0x1FFFE), 0x1000u);
    }
}

// The strict processor ends a far return at the load of CS with a stop:
// the instruction is then left undone, CS and SP as they were, and the
// runner makes the return itself. (A write of IP from the memory hook is
// no way: 2.0 finishes the instruction after it, 2.1 abandons it.)
TEST(UnicornFact, a_stop_in_a_memory_hook_leaves_the_instruction_undone) {
    Engine e;
    e.place(0x30000, {0xCB});  // 3000:0000: retf
    e.set(UC_X86_REG_CS, 0x3000);
    e.set(UC_X86_REG_SP, 0xFFFC);
    e.place(0x1FFFC, {0x34, 0x12, 0x00, 0x10});  // to 1000:1234
    int reads = 0;
    e.on_memory = [&](bool write, uint64_t, int) {
        if (!write && ++reads == 2) uc_emu_stop(e.uc());
    };
    e.hook_memory();
    ASSERT_EQ(e.run(), UC_ERR_OK);
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(e.get(UC_X86_REG_CS), 0x3000u);
    EXPECT_EQ(e.get(UC_X86_REG_SP), 0xFFFCu);
    EXPECT_EQ(e.get(UC_X86_REG_IP) & 0xFFFF, 0u);
}

// A read across a page, and an unaligned read of a device, are reported
// whole and then once for each aligned part: the strict processor checks
// the whole one and lets the parts pass.
TEST(UnicornFact, a_split_read_is_reported_whole_then_in_aligned_parts) {
    Engine e;
    // mov ax,[0FFFh] (across 11000h); mov eax,[0FFEh]
    e.place(code_start, {0xA1, 0xFF, 0x0F, 0x66, 0xA1, 0xFE, 0x0F});
    std::string seen;
    e.on_memory = [&](bool, uint64_t a, int size) {
        char b[24];
        std::snprintf(b, sizeof b, "%05X/%d ", static_cast<unsigned>(a), size);
        seen += b;
    };
    e.hook_memory();
    ASSERT_EQ(e.run(), UC_ERR_OK);
    EXPECT_EQ(seen, "10FFF/2 10FFE/2 11000/2 10FFE/4 10FFC/4 11000/4 ");
}

// The takeover of the code-write check (code_pages.h) is built for each
// version it knows and runs there, the library's routines found by name;
// a build for another has none of it, and the library's own path runs,
// which is right but slower. Asked not to, it never runs.
TEST(UnicornFact, the_code_write_check_is_taken_over_on_each_version_known) {
    unsigned major = 0, minor = 0;
    uc_version(&major, &minor);
    const bool known = major == 2 && minor == 0;
    Engine e;
    EXPECT_FALSE(runner::CodePages(e.uc(), false).active());
    if (!runner::takeover::built_in()) {
        EXPECT_FALSE(runner::takeover::available());
        EXPECT_FALSE(runner::CodePages(e.uc(), true).active());
        GTEST_SKIP() << "this build has no takeover (Unicorn " << major << "." << minor << ")";
    }
    EXPECT_TRUE(known) << "a takeover built for Unicorn " << major << "." << minor;
    const runner::CodePages pages(e.uc(), true);
    EXPECT_TRUE(pages.active());
}

}  // namespace
