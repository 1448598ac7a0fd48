// What Unicorn allocates while it sets up an engine is its own to free, and
// some versions never free all of it: 2.1 keeps a 32-byte array from each
// uc_mem_map_ptr past uc_close. Set-up calls run none of the runner's code,
// so everything allocated inside this scope is the library's; the leak
// checker of a sanitized build leaves it out, and still sees every
// allocation of ours, hooks included.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace runner {

class LibraryAllocations {
public:
#if defined(__SANITIZE_ADDRESS__)
    LibraryAllocations() { __lsan_disable(); }
    ~LibraryAllocations() { __lsan_enable(); }
#else
    LibraryAllocations() {}  // user-provided, so a scope of it is no unused variable
#endif
    LibraryAllocations(const LibraryAllocations&) = delete;
    LibraryAllocations& operator=(const LibraryAllocations&) = delete;
};

}  // namespace runner
