// What the tests and the campaigns read of the flash part and a real part
// would never tell: the programming passes sent on the bus, the writes it
// dropped while busy, and the pages its write cycles changed outside a
// programming pass. The part reports to it; it changes nothing the part does.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace board {

// A write that reached the part during its write cycle and was lost.
struct DroppedWrite {
    uint64_t time_ns;
    uint32_t offset;
    uint8_t value;
    bool command;  // a byte of a command sequence (0x55 at 0x2AAA, a command byte at 0x5555), else a page load
    int pass;      // disables sent before it: 0 at start-up, before any programming pass
    bool in_pass;  // within that pass, not after its last page
};

class FlashWatch {
public:
    static constexpr uint32_t page_size = 128;
    using Page = std::array<uint8_t, page_size>;

    // Every write on the bus, taken or not. True when it ended a six-write
    // disable: a pass begins, and with it the window of programming, where
    // what changed outside the last one is settled against `cells`.
    bool sent(uint32_t offset, uint8_t value, const std::vector<uint8_t>& cells);
    void dropped(uint32_t offset, uint8_t value, uint64_t now_ns);
    // A write cycle is about to program `page`, whose bytes are in `cells`.
    void programming(uint32_t page, const std::vector<uint8_t>& cells);
    // What the write cycle just ending asked the page to hold, before an
    // injected fault spoils it.
    void asked(const uint8_t* bytes) { std::copy(bytes, bytes + page_size, last_page_asked_.begin()); }
    // The page behind the 0xA0 prefix has been written: the pass is over.
    void pass_ended() { in_pass_ = false; }
    // The bridge closed BIOS writes: a flash access ended, and any pass it began.
    void access_closed() { pass_access_open_ = false; }

    int passes_sent() const { return passes_sent_; }
    bool pass_access_open() const { return pass_access_open_; }
    const std::vector<DroppedWrite>& dropped_while_busy() const { return dropped_; }
    // Ascending; pages whose change a later pass did not settle, or that
    // differ from what they held before the change now.
    std::vector<uint32_t> pages_changed_outside_programming(const std::vector<uint8_t>& cells) const;
    int pages_written() const { return pages_written_; }
    int last_page_written() const { return last_page_written_; }
    const Page& last_page_asked() const { return last_page_asked_; }

private:
    struct Sent {
        uint32_t offset;
        uint8_t value;
    };
    static bool differs(const std::vector<uint8_t>& cells, uint32_t page, const Page& bytes);

    int passes_sent_ = 0;
    bool pass_access_open_ = false;  // the access of the last disable sent has not ended
    std::array<Sent, 6> recent_{};   // a ring of the last six writes sent, for the disable
    uint64_t recent_count_ = 0;      // writes in the ring since the last disable
    std::vector<DroppedWrite> dropped_;
    bool in_pass_ = false;
    std::map<uint32_t, Page> outside_before_;  // a page's bytes before it changed outside a pass
    std::set<uint32_t> changed_outside_;       // ...and still differing when a pass began
    int pages_written_ = 0;
    int last_page_written_ = -1;
    Page last_page_asked_{};
};

}  // namespace board
