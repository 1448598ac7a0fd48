// What the board folder keeps beside the flash and the CMOS: the part's
// software data protection, which a real part keeps through a power loss
// as it keeps its array, the programming pass under way, and how the last
// run ended, so that the next start can say what that run left. One
// "name: value" line each:
//
//   protection: on | off
//   run: running | ended   (a run that was killed leaves "running")
//   how: ended (exit code 0), was stopped with F10, was stopped by SIGTERM...
//   pass: open | closed    (a pass opens when the part takes the command
//                           that lifts the protection and closes when the
//                           protection is back on)
//   written: yes | no      (the run programmed a page)
//   pages: 256 hex digits  (the pages programmed since the pass opened,
//                           page 0 the high bit of the first digit)
#pragma once
#include <bitset>
#include <string>

#include "board/flash_chip.h"

namespace runner {

struct BoardState {
    bool protection_on = true;
    bool running = false;
    std::string how;
    bool pass_open = false;
    bool written = false;
    std::bitset<board::FlashChip::page_count> pass_pages;

    // The pages line comes last, so that a page marked in an open pass is
    // one digit written in place: pages_digit() at pages_digit_offset() of
    // a text() of `text_size` bytes, as the file holds it.
    std::string text() const;
    char pages_digit(size_t page) const;
    static size_t pages_digit_offset(size_t text_size, size_t page);
    // Throws FileError naming `file` for text that t29board did not write.
    static BoardState parse(const std::string& text, const std::string& file);
};

// "<subject> was killed while the flash was being written: 812 pages of the
// new image, 212 of the old, protection off". The new image is what the
// pass has programmed so far; the old, the pages it has not reached.
std::string describe(const BoardState& state, const std::string& subject);

// Or "<subject> ended (exit code 0), the flash at rest, protection on".
//
// Whether a start should tell what the last run left: a run that did not
// end by itself, a part-written flash, or the protection off.
bool worth_telling(const BoardState& state);

}  // namespace runner
