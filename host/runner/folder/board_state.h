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
//   images: kept | none    (old-image.bin and new-image.bin hold the images
//                           of the last Upload, board_folder.h)
//   passes: 2              (the Upload's passes begun: the new image's,
//                           then its restores)
//   pages: 256 hex digits  (the pages of new-image.bin that the Upload's
//                           first pass programmed, page 0 the high bit of
//                           the first digit)
//   pass pages: 256 hex digits  (the pages the latest pass has written)
#pragma once
#include <bitset>
#include <string>
#include <vector>

#include "host/board/devices/flash_chip.h"

namespace runner {

using PageSet = std::bitset<board::FlashChip::page_count>;

struct BoardState {
    bool protection_on = true;
    bool running = false;
    std::string how;
    bool pass_open = false;
    bool written = false;
    bool images = false;
    int passes = 0;
    PageSet new_pages;
    PageSet pass_pages;

    std::string text() const;
    // Throws FileError naming `file` for text that t29board did not write.
    static BoardState parse(const std::string& text, const std::string& file);
};

// What the flash holds, page by page, against the images of the last
// Upload: a page counts as the new image's where the Upload's first pass
// programmed it and it still holds those bytes, as shared where those
// bytes are the old image's too, else as the old image's, else as erased
// (all 0xFF) or as neither.
struct PageCounts {
    size_t new_image = 0;
    size_t shared = 0;
    size_t old_image = 0;
    size_t erased = 0;
    size_t neither = 0;
    bool all_old = true;  // every page as the Upload found it
    bool all_new = true;  // every page as its first pass programmed it
};
PageCounts count_pages(const std::vector<uint8_t>& flash, const std::vector<uint8_t>& old_image,
                       const std::vector<uint8_t>& new_image, const PageSet& new_pages);

// Lines of at most 80 columns, the last two only where the board kept the
// images of an Upload (`counts`):
//   "<subject> was killed while writing the flash, protection off"
//   "pages 0 to 398 of 1024 written in the new image's pass"
//   "flash: neither image; pages: 335 new, 64 shared, 625 old"
std::vector<std::string> describe(const BoardState& state, const PageCounts* counts, const std::string& subject);

// How a run that the board folder could not follow is told: "ended (board
// folder error)".
inline constexpr const char* folder_error_how = "ended (board folder error)";
// A halt leaves the owner a board that does not start: always told.
inline constexpr const char* halt_how = "ended (halt)";

// Whether a start should tell what the last run left: a run that did not
// end by itself, that halted, or that the folder could not follow, a pass
// left open, the
// protection off, or a flash that is neither the old image whole nor the
// new one.
bool worth_telling(const BoardState& state, const PageCounts* counts);

}  // namespace runner
