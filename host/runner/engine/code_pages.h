// The pages of the board's memory where translated code can be, so that a
// store anywhere else can skip the emulator's check for code to throw away.
//
// Unicorn 2.0.x keeps no dirty bits for RAM: to it every page may hold
// translated code, so every store the program makes leaves the fast path
// for its code-write check, which builds and frees a tree of page locks
// (locks that do nothing in Unicorn) and then walks the translation tables.
// The poll of a write cycle stores to the stack four times a poll, which
// made t29board hardly faster than the board itself. For those versions
// the runner takes over parts of that path (code_pages_takeover.cpp, in a
// build for such a Unicorn only, T29_UNICORN_TAKEOVER): a page where
// no code has run gets TLB entries whose stores stay on the fast path; on
// the others the check runs without the lock tree. Unicorn 2.1 has dropped
// the lock tree itself, and its own path then costs about what the
// takeover's does, so it, and any later version, runs its own code.
#pragma once
#include <bitset>
#include <cstdint>

#include "host/board/devices/memory.h"

struct uc_struct;
struct CPUState;

namespace runner {

class CodePages {
public:
    static constexpr uint32_t page_size = 0x1000;  // the emulator's page

    // Takes over the code-write check of `uc` when `wanted`, and this build
    // and its Unicorn allow it.
    CodePages(uc_struct* uc, bool wanted);
    ~CodePages();
    CodePages(const CodePages&) = delete;
    CodePages& operator=(const CodePages&) = delete;

    // True when the runner takes the check over for this engine.
    bool active() const { return active_; }
    // Code may run from [first, end): its pages keep the full check.
    void mark(uint64_t first, uint64_t end);
    // The engine's processor, once its first TLB entry is made: a page that
    // gets code has its entries made again.
    CPUState* cpu = nullptr;
    // Memory outside the board's RAM is never skipped.
    bool marked(uint64_t address) const {
        return address >= board::Memory::size || marked_[static_cast<size_t>(address / page_size)];
    }

private:
    static constexpr size_t page_count = (board::Memory::size + page_size - 1) / page_size;

    uc_struct* uc_;
    bool active_ = false;
    std::bitset<page_count> marked_;
};

// The takeover as this build has it: code_pages_takeover.cpp, or
// code_pages_plain.cpp where the build leaves it out.
namespace takeover {
bool built_in();
// Built in, and this process's Unicorn is one it knows.
bool available();
// Looks after the engine `uc` of `pages`; false when the library is not
// one the takeover knows, or too many engines run in this thread.
bool attach(uc_struct* uc, CodePages* pages);
void detach(CodePages* pages);
// Drops the TLB entries of the page at `address`.
void flush_page(CPUState* cpu, uint64_t address);
}  // namespace takeover

}  // namespace runner
