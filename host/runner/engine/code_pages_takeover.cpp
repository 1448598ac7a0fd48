#include <dlfcn.h>
#include <unicorn/unicorn.h>

#include <algorithm>

#include "host/runner/engine/code_pages.h"

// The takeover of Unicorn 2.0's code-write check, built only for a Unicorn
// it knows (host/runner/CMakeLists.txt, T29_UNICORN_TAKEOVER).
//
// Steps of the emulator's memory path, as Unicorn 2.0.x declares them for
// its x86 target. Defined here, they take the place of the library's own,
// which it calls through its symbol table; each hands over to the
// library's when the engine is not one the runner looks after.
struct page_collection;
struct CPUState;

extern "C" {
// The code-write check: the lock tree, and the search for code to throw away.
page_collection* page_collection_lock_x86_64(uc_struct* uc, uint64_t start, uint64_t end);
void page_collection_unlock_x86_64(page_collection* set);
void tb_invalidate_phys_page_fast_x86_64(uc_struct* uc, page_collection* pages, uint64_t start, int len,
                                         uintptr_t return_address);
// A new entry of the processor's TLB; `attrs` is a 32-bit struct of flags.
void tlb_set_page_with_attrs_x86_64(CPUState* cpu, uint64_t vaddr, uint64_t paddr, uint32_t attrs, int prot,
                                    int mmu_idx, uint64_t size);
}

namespace runner {
namespace {

using LockFn = page_collection* (*)(uc_struct*, uint64_t, uint64_t);
using UnlockFn = void (*)(page_collection*);
using InvalidateFn = void (*)(uc_struct*, page_collection*, uint64_t, int, uintptr_t);
using SetPageFn = void (*)(CPUState*, uint64_t, uint64_t, uint32_t, int, int, uint64_t);
// The library's own, called rather than replaced.
using SetDirtyFn = void (*)(CPUState*, uint64_t);   // the page's stores leave the slow path
using FlushPageFn = void (*)(CPUState*, uint64_t);  // the page's TLB entries are dropped

template <typename Fn>
Fn library_function(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// The engines looked after in this thread (the emulator calls back in the
// thread that runs it): plain data, since every store of the program looks
// here.
constexpr size_t max_engines = 8;
struct Engine {
    uc_struct* handle;
    CodePages* pages;
};
thread_local Engine engines[max_engines];
thread_local size_t engine_count = 0;

CodePages* looked_after(uc_struct* uc) {
    for (size_t i = 0; i < engine_count; ++i) {
        if (engines[i].handle == uc) return engines[i].pages;
    }
    return nullptr;
}

// What the lock step hands back in place of a tree: nobody looks inside.
char no_tree;
page_collection* const no_collection = reinterpret_cast<page_collection*>(&no_tree);

// The versions whose memory path is known to have these steps, with these
// arguments, and to be slow without them.
bool version_without_dirty_bits() {
    unsigned major = 0, minor = 0;
    uc_version(&major, &minor);
    return major == 2 && minor == 0;
}

struct Library {
    SetDirtyFn set_dirty = library_function<SetDirtyFn>("tlb_set_dirty_x86_64");
    FlushPageFn flush_page = library_function<FlushPageFn>("tlb_flush_page_x86_64");
    InvalidateFn invalidate = library_function<InvalidateFn>("tb_invalidate_phys_page_fast_x86_64");
    SetPageFn set_page = library_function<SetPageFn>("tlb_set_page_with_attrs_x86_64");
    bool complete() const { return set_dirty && flush_page && invalidate && set_page; }
};

const Library& library() {
    static const Library functions;
    return functions;
}

}  // namespace

namespace takeover {

bool built_in() { return true; }

bool available() { return version_without_dirty_bits() && library().complete(); }

bool attach(uc_struct* uc, CodePages* pages) {
    if (engine_count >= max_engines || !available()) return false;
    engines[engine_count++] = {uc, pages};
    return true;
}

void detach(CodePages* pages) {
    for (size_t i = 0; i < engine_count; ++i) {
        if (engines[i].pages == pages) {
            engines[i] = engines[--engine_count];
            break;
        }
    }
}

void flush_page(CPUState* cpu, uint64_t address) { library().flush_page(cpu, address); }

}  // namespace takeover
}  // namespace runner

using runner::looked_after;

extern "C" {

page_collection* page_collection_lock_x86_64(uc_struct* uc, uint64_t start, uint64_t end) {
    if (looked_after(uc) != nullptr) return runner::no_collection;
    static const auto library = runner::library_function<runner::LockFn>("page_collection_lock_x86_64");
    return library(uc, start, end);
}

void page_collection_unlock_x86_64(page_collection* set) {
    if (set == runner::no_collection) return;
    static const auto library = runner::library_function<runner::UnlockFn>("page_collection_unlock_x86_64");
    library(set);
}

// `start` is an offset in the emulator's RAM; the board's memory is its
// only RAM, mapped at 0, so the offset is the physical address.
void tb_invalidate_phys_page_fast_x86_64(uc_struct* uc, page_collection* pages, uint64_t start, int len,
                                         uintptr_t return_address) {
    const runner::CodePages* code = looked_after(uc);
    if (code != nullptr && !code->marked(start)) return;
    runner::library().invalidate(uc, pages, start, len, return_address);
}

// Stores to a page of RAM where no code has run need no check at all: the
// entry loses the flag that sends them to the slow path. The entry does not
// tell its engine, so this is done only while the thread has just one.
void tlb_set_page_with_attrs_x86_64(CPUState* cpu, uint64_t vaddr, uint64_t paddr, uint32_t attrs, int prot,
                                    int mmu_idx, uint64_t size) {
    const runner::Library& library = runner::library();
    library.set_page(cpu, vaddr, paddr, attrs, prot, mmu_idx, size);
    if (runner::engine_count != 1) return;
    runner::CodePages& code = *runner::engines[0].pages;
    code.cpu = cpu;
    if (!code.marked(paddr)) library.set_dirty(cpu, vaddr);
}

}  // extern "C"

// Unicorn 2.0 keeps a bitmap for a page of code that the program stores to
// often, and never frees it when the engine closes. It is made inside the
// library's own code-write check, during the run, where a scope such as
// LibraryAllocations would take in the hooks' allocations too; so the leak
// checker of a sanitized build is told the library's routine by name (it
// calls nothing of ours). 2.1's leak, at set-up, is left out by scope.
extern "C" const char* __lsan_default_suppressions() { return "leak:tb_invalidate_phys_page_fast_x86_64\n"; }
