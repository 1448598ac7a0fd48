// Runs the real T29FLASH.COM on a board::Machine. Unicorn executes the
// machine code in 16-bit mode on the board's own memory; IN/OUT reach the
// board's ports, the flash window is an MMIO region in front of the bridge's
// decode, INT 10h/16h/21h are served by the board's BIOS and DOS. What the
// emulator does not show the board by itself (the flat-mode switch, SMSW,
// HLT) is caught at the instructions that do it.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/board/machine.h"
#include "host/runner/engine/code_pages.h"
#include "host/runner/engine/instruction_cache.h"
#include "host/runner/engine/opcode_scan.h"
#include "host/runner/engine/outcome.h"
#include "host/runner/engine/poll_loop.h"
#include "host/runner/engine/service_call.h"
#include "host/runner/engine/strict_cpu.h"

struct uc_struct;

namespace runner {

struct ProcessorConfig {
    // Segment limits and the A20 wrap as a real processor and board have
    // them (strict_cpu.h); every memory access is looked at, which costs.
    bool strict = false;
    // Every pass of a wait loop on the emulator, none taken at once
    // (poll_loop.h): what the shortcut is held against.
    bool every_pass = false;
    // Unicorn's code-write check taken over where this build and its
    // Unicorn allow it (code_pages.h); off, the library's own path, slow and
    // unchanged, to tell a fault of ours from one of the emulator's.
    bool takeover = true;
};

// "Unicorn 2.0.1, its code-write check taken over", or why not: what a
// run with `processor` gets of the takeover.
std::string engine_description(const ProcessorConfig& processor);

// Thrown from a callback (a key wait, a slice) to end the run at once.
struct StopRequested {};

class Emulator : private LoopProcessor {
public:
    // Loads `com` at PSP:0100 as DOS does. Throws std::runtime_error when
    // the image does not fit a .COM's segment or Unicorn cannot start.
    Emulator(board::Machine& machine, const std::vector<uint8_t>& com, const ProcessorConfig& processor = {});
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // Runs the program until the run ends. With slice_us > 0,
    // `between_slices` is called about every slice_us of wall time (from
    // inside a port, flash or interrupt hook); it may throw StopRequested.
    Outcome run(const std::function<void()>& between_slices = {}, uint64_t slice_us = 0);

    // CS:IP as "1234:5678", where the processor is now.
    std::string location() const;

    // Hooks, called from Unicorn's C callbacks.
    void on_interrupt(uint32_t number);
    uint32_t on_port_in(uint32_t port, int size);
    void on_port_out(uint32_t port, int size, uint32_t value);
    uint64_t on_flash_read(uint64_t offset, unsigned size);
    void on_flash_write(uint64_t offset, unsigned size, uint64_t value);
    void on_smsw(uint64_t address);
    void on_cr0_write(uint64_t address);
    void on_unmapped(int type, uint64_t address, int size);
    void on_block_outside_image(uint64_t address, uint32_t size);
    void on_block_in_image(uint64_t address);
    void on_interrupt_flag_instruction() { interrupt_flag_known_ = false; }
    void on_memory_access(bool write, uint64_t address, int size);
    void on_segment_load() { strict_->segments_changed(); }
    void on_protected_step(uint64_t address);
    uint64_t on_hma_read(uint64_t offset, unsigned size);
    void on_hma_write(uint64_t offset, unsigned size, uint64_t value);

private:
    struct Saved {
        uint16_t cs, ip, sp, flags;
        uint32_t ebp;
    };

    uint32_t reg(int id) const;
    void set_reg(int id, uint32_t value);
    uint32_t linear_pc() const;
    void sync_interrupt_flag();
    // Runs `work` inside a hook: what it throws ends the run.
    template <typename Work>
    void guarded(Work&& work);
    // Every hooks_per_look hooks: the terminal's turn, when a slice is over.
    // Each hook only counts; the clock is read out of line.
    void look_between_slices() {
        if (between_slices_ && ++hooks_since_look_ >= hooks_per_look) look_at_the_clock();
    }
    [[gnu::noinline]] void look_at_the_clock();
    // Inside a catch: the run ends as the exception in flight tells.
    [[gnu::cold, gnu::noinline]] void end_run_by_exception();
    void end_run(Outcome outcome);
    void finish_far_return(const StrictCpu::FarReturn& to);

    void add_hooks(const std::vector<WatchedRange>& ranges);
    void map_memory();
    void start_strict(uint32_t image, size_t length);
    void protection_changes(bool on);
    void watch_code_pages(uint32_t image, size_t length, bool takeover);
    void watch_wait_loops(uint32_t image, size_t length);
    void check_flat_switch();
    platform::Regs read_regs() const;
    void write_regs(const platform::Regs& r);
    // The processor as the wait-loop watch reads and writes it.
    LoopRegisters registers_at(uint64_t block) const override;
    bool real_mode() const override;
    void set_general(int number, uint32_t value) override;
    void dos_call();
    void enter_program_handler();
    void program_handler_returned();

    board::Machine& machine_;
    uc_struct* uc_ = nullptr;
    std::optional<CodePages> code_pages_;
    // The decoded instructions, for the strict processor and the wait-loop
    // learner alike.
    InstructionCache code_;
    std::optional<StrictCpu> strict_;
    size_t protected_steps_ = 0;  // the uc_hook that steps the strict processor while PE is set
    std::optional<Outcome> ended_;
    ServiceCall service_;
    platform::Regs dos_regs_;
    Saved dos_return_{};
    bool in_handler_ = false;
    std::function<void()> between_slices_;
    std::chrono::microseconds slice_{0};
    std::chrono::steady_clock::time_point last_look_;
    static constexpr int hooks_per_look = 256;  // the clock is read this seldom
    int hooks_since_look_ = 0;
    // SMSW: the register it wrote, fixed up at the next instruction.
    std::optional<int> smsw_register_;
    // The board's copy of IF matches the processor's: reading EFLAGS costs
    // a flags computation, and every flash and port access needs IF.
    bool interrupt_flag_known_ = false;
    // The wait for a write cycle (poll_loop.h).
    PollWatch poll_;
};

}  // namespace runner
