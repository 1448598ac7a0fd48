#include "host/runner/engine/code_pages.h"

#include <algorithm>

namespace runner {

CodePages::CodePages(uc_struct* uc, bool wanted) : uc_(uc) { active_ = wanted && takeover::attach(uc_, this); }

CodePages::~CodePages() {
    if (active_) takeover::detach(this);
}

// A page that gets code loses the fast stores it may have had: its TLB
// entries are made again, this time with the check.
void CodePages::mark(uint64_t first, uint64_t end) {
    const uint64_t last = std::min<uint64_t>(end, board::Memory::size);
    if (first >= last) return;
    for (uint64_t page = first / page_size; page <= (last - 1) / page_size; ++page) {
        if (marked_[static_cast<size_t>(page)]) continue;
        marked_.set(static_cast<size_t>(page));
        if (cpu != nullptr) takeover::flush_page(cpu, page * page_size);
    }
}

}  // namespace runner
