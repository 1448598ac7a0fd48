#include "host/rehearsal/upload_watch.h"

#include "host/board/machine.h"
#include "host/rehearsal/image_facts.h"

namespace rehearsal {
namespace {

constexpr uint32_t poll_offset = 0x7E;  // a poll reads the page's last two bytes
constexpr int poll_width = 2;

}  // namespace

void UploadWatch::see(const board::TraceEvent& e) {
    const uint32_t offset = e.address - board::Machine::flash_base;
    if (e.kind == board::TraceEvent::Kind::flash_write) write(offset, e.time_ns);
    if (e.kind == board::TraceEvent::Kind::flash_read) read(offset, e.width, e.time_ns);
}

// Command writes (0x5555, 0x2AAA) never start at a page's first byte, so a
// run of 128 from there is a page.
void UploadWatch::write(uint32_t offset, uint64_t now_ns) {
    if (!first_write_ns_) first_write_ns_ = now_ns;
    if (run_bytes_ > 0 && offset == run_next_) {
        ++run_bytes_;
        ++run_next_;
        if (run_bytes_ == page_size) {
            page_done(offset / page_size, now_ns);
            run_bytes_ = 0;
        }
        return;
    }
    run_bytes_ = offset % page_size == 0 ? 1 : 0;
    run_next_ = offset + 1;
    run_first_ns_ = now_ns;
}

// A pass writes page 0 erased, then pages 0 to 1023: a page 0 after page
// 1023 begins the next one.
void UploadWatch::page_done(uint32_t page, uint64_t now_ns) {
    const bool new_pass = pages_.empty() || pages_.back().page == page_count - 1;
    if (new_pass) pages_in_pass_ = 0;
    PageWrite p;
    p.pass = new_pass ? passes() + 1 : passes();
    p.page = page;
    p.erase = pages_in_pass_ == 0;
    p.first_byte_ns = run_first_ns_;
    p.last_byte_ns = now_ns;
    p.end_ns = now_ns;
    pages_.push_back(p);
    ++pages_in_pass_;
}

void UploadWatch::read(uint32_t offset, int width, uint64_t now_ns) {
    last_read_ns_ = now_ns;
    if (pages_.empty() || width != poll_width || run_bytes_ != 0) return;
    PageWrite& last = pages_.back();
    if (offset != last.page * page_size + poll_offset) return;
    ++last.polls;
    last.end_ns = now_ns;
}

}  // namespace rehearsal
