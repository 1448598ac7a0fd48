// What an Upload does to the flash, told from the bus as it happens: each
// page written (128 bytes in a row from a page's start), the completion
// polls that follow it (16-bit reads of the page's last two bytes), the
// programming passes, and the board time from the first write to the
// flash to the last read of it, where the program has verified the part.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "host/board/watch/trace.h"

namespace rehearsal {

struct PageWrite {
    int pass = 0;  // 1 the new image, 2 and on the restores
    uint32_t page = 0;
    bool erase = false;  // the write of 0xFF to page 0 that opens a pass
    uint64_t first_byte_ns = 0;
    uint64_t last_byte_ns = 0;
    uint64_t end_ns = 0;  // the last poll: the program saw the write cycle end
    uint32_t polls = 0;
};

class UploadWatch {
public:
    void see(const board::TraceEvent& event);

    bool wrote() const { return first_write_ns_.has_value(); }
    uint64_t first_write_ns() const { return first_write_ns_.value_or(0); }
    uint64_t last_read_ns() const { return last_read_ns_; }
    // From the first write to the flash to the last read of it.
    uint64_t at_risk_ns() const {
        return wrote() && last_read_ns_ > *first_write_ns_ ? last_read_ns_ - *first_write_ns_ : 0;
    }
    const std::vector<PageWrite>& pages() const { return pages_; }
    int passes() const { return pages_.empty() ? 0 : pages_.back().pass; }

private:
    void write(uint32_t offset, uint64_t now_ns);
    void read(uint32_t offset, int width, uint64_t now_ns);
    void page_done(uint32_t page, uint64_t now_ns);

    std::optional<uint64_t> first_write_ns_;
    uint64_t last_read_ns_ = 0;
    std::vector<PageWrite> pages_;
    // The bytes written in a row from a page's start so far.
    uint32_t run_bytes_ = 0;
    uint32_t run_next_ = 0;
    uint64_t run_first_ns_ = 0;
    int pages_in_pass_ = 0;
};

}  // namespace rehearsal
