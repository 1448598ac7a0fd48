/*
 * Follows the writes sent to a flash part and its write cycles, and sorts what they do by whether
 * a programming pass is open. A completed six-write disable seen by sent opens a pass, and
 * pass_ended closes it. Between passes, programming keeps a page's bytes from before its cycle;
 * the start of the next pass compares them with the cells and records the pages that differ.
 */
#include "host/board/devices/flash_watch.h"

#include <algorithm>
#include <iterator>

#include "host/board/devices/flash_commands.h"

namespace board {

using namespace flash_command;

// Passes as the program began them: the six writes of the disable on the
// bus, whatever the part made of them.
bool FlashWatch::sent(uint32_t offset, uint8_t value, const std::vector<uint8_t>& cells) {
    static constexpr Sent disable[] = {{unlock_address1, unlock_data1},  {unlock_address2, unlock_data2},
                                       {unlock_address1, long_sequence}, {unlock_address1, unlock_data1},
                                       {unlock_address2, unlock_data2},  {unlock_address1, unprotect_and_write}};
    constexpr size_t n = std::size(disable);
    recent_[recent_count_ % n] = {offset & address_mask, value};
    ++recent_count_;
    // Nearly every write is data; only the disable's last byte can end one.
    if (recent_count_ < n || value != unprotect_and_write) return false;
    for (size_t k = 0; k < n; ++k) {
        // The count has already moved past the newest write, so its remainder by six is the oldest
        // slot: after eight writes the newest is in slot 1 and the comparison starts at slot 2.
        const Sent& s = recent_[(recent_count_ + k) % n];
        if (s.offset != disable[k].offset || s.value != disable[k].value) return false;
    }
    ++passes_sent_;
    pass_access_open_ = true;
    recent_count_ = 0;
    // What changed outside the last pass is settled now: the pass rewrites it.
    for (const auto& [page, bytes] : outside_before_) {
        if (differs(cells, page, bytes)) changed_outside_.insert(page);
    }
    outside_before_.clear();
    in_pass_ = true;
    return true;
}

void FlashWatch::dropped(uint32_t offset, uint8_t value, uint64_t now_ns) {
    const uint32_t a = offset & address_mask;
    bool command = a == unlock_address2 && value == unlock_data2;
    if (a == unlock_address1) {
        for (const uint8_t c : {unlock_data1, identification_entry, identification_exit, protect_and_write,
                                long_sequence, unprotect_and_write, identification_entry6}) {
            command = command || value == c;
        }
    }
    dropped_.push_back({now_ns, offset, value, command, passes_sent_, in_pass_});
}

// Must run before the cells change. try_emplace keeps the first snapshot, so a page written twice
// between passes is compared with its bytes from before the first write, and one put back to them
// by then does not count as changed.
void FlashWatch::programming(uint32_t page, const std::vector<uint8_t>& cells) {
    if (!in_pass_) {
        Page before;
        std::copy(cells.begin() + page * page_size, cells.begin() + (page + 1) * page_size, before.begin());
        outside_before_.try_emplace(page, before);
    }
    ++pages_written_;
    last_page_written_ = static_cast<int>(page);
}

bool FlashWatch::differs(const std::vector<uint8_t>& cells, uint32_t page, const Page& bytes) {
    return !std::equal(bytes.begin(), bytes.end(), cells.begin() + page * page_size);
}

std::vector<uint32_t> FlashWatch::pages_changed_outside_programming(const std::vector<uint8_t>& cells) const {
    std::set<uint32_t> pages = changed_outside_;
    for (const auto& [page, bytes] : outside_before_) {
        if (differs(cells, page, bytes)) pages.insert(page);
    }
    return {pages.begin(), pages.end()};
}

}  // namespace board
