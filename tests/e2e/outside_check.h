// One run of the real T29FLASH.COM on a fresh board, and the rule that must
// hold after it whatever went wrong, looked at from the outside only (the
// board folder's flash and drive, the printed screens and end lines, the exit
// status and the events on the bus):
//
//   the flash holds the new image and the screen said so (the success
//   group, then a reset), or it holds the old one and the screen said that
//   (a "Not installed" line, a disk or size line, or nothing written at
//   all); or the machine halted, and then only after the new image and
//   five restores all failed, with no message, and with neither image
//   whole in the flash; a backup file is either
//   complete and equal to the flash, or absent; the part took every
//   command it was given, and changed only while it was programmed.
//
// Both fault campaigns run their cases through it: the listed one and the
// one drawn from a seed.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board_run.h"
#include "host/board/devices/flash_kinds.h"
#include "host/runner/engine/outcome.h"

namespace e2e {

constexpr uint32_t flash_size = 0x20000;
constexpr int restore_attempts = 5;
constexpr uint32_t page_size = 128;

// t29board's exit statuses.
constexpr int status_exit = runner::status::exit_0;
constexpr int status_reset = runner::status::reset;
constexpr int status_halt = runner::status::halt;
constexpr int status_fault = runner::status::fault;

enum class Op { backup, verify, upload };

constexpr const char* backup_name = "BACKUP.BIN";
constexpr const char* verify_name = "SAVE.BIN";
constexpr const char* upload_name = "NEW.ROM";

namespace text {
extern const std::string backup_done;
extern const std::string backup_error;
extern const std::string verify_ok;
extern const std::string verify_differs;
extern const std::string verify_error;
extern const std::string upload_error;
extern const std::string upload_size;
extern const std::string unchanged;
extern const std::string installed;
extern const std::string not_accepted;
}  // namespace text

// Bits of the part that read as they stood in the old image; the new image
// either needs them otherwise or happens to agree with them.
struct StuckBits {
    uint32_t offset;
    uint8_t mask;
    bool new_image_agrees;
};

// What a run starts from, besides the t29board options.
struct RunSetup {
    Op op = Op::upload;
    uint32_t file_size = flash_size;  // the file Verify or Upload reads
    bool backup_exists = false;       // Backup meets a file of its name
    std::optional<StuckBits> stuck;
    const std::vector<uint8_t>* old_image = nullptr;  // the flash as the run finds it; null: the generated one
    // The 128 KB image whose top the file holds; null: for Upload one that
    // differs from the old in every byte, for Verify the old one.
    const std::vector<uint8_t>* new_image = nullptr;
    bool fast_write = true;  // 50 us write cycles; false: the part's published ones
};

// What the runner printed after the outcome about the part's conduct; an
// absent line says nothing happened.
struct PartConduct {
    std::string dropped_while_busy;           // empty: none
    std::string changed_outside_programming;  // empty: none
    std::string flash_at_end;                 // "read, protection on", "writing page 3 of 1024, ..."
};
PartConduct parse_part_conduct(const std::string& out);

struct Verdict {
    bool ran = false;
    std::vector<std::string> losses;     // the rule broken
    std::vector<std::string> dropped;    // commands the busy part never took
    std::vector<std::string> surprises;  // the rule kept, but not the end the caller expected
};

struct CheckedRun {
    BoardRun run;
    std::string line;  // the last result message shown; empty: none
    bool flash_is_old = false;
    bool drive_unchanged = false;  // every file as it was, none new
    // Start-up refused a part still rewriting a page identification changed,
    // or one that shows no write cycle to see the rewrite by.
    bool rewrite_cut_short = false;
    Verdict verdict;
};

// The flash as the board folder makes it, and as a setup finds it.
const std::vector<uint8_t>& old_flash();
// The generated flash with the part's own codes at offsets 0 and 1: an
// array that reads, at rest, as the part in identification mode would.
std::vector<uint8_t> beginning_with_codes(const board::ChipTraits& part);
const std::vector<uint8_t>& old_image(const RunSetup& setup);
std::string hex(uint32_t v);
// A file of `size` that differs from `old` in every byte that faces it; a
// file larger than the part has a pattern before.
std::vector<uint8_t> new_file(uint32_t size, const std::vector<uint8_t>& old);
// The t29board options that make the setup's stuck bits on `old`.
std::vector<std::string> stuck_options(const StuckBits& stuck, const std::vector<uint8_t>& old);

// Prepares `board` (an empty folder) for the setup, runs the keys with the
// options in this process, watching the bus, and checks the rule.
CheckedRun run_and_check(const std::filesystem::path& board, const RunSetup& setup, const std::string& keys,
                         const std::vector<std::string>& options);

// Runs job(0) to job(count - 1), up to `workers` at a time, and no more at
// once than there are processors to run them.
void run_in_parallel(size_t count, unsigned workers, const std::function<void(size_t)>& job);
// A decimal count, all of `text`.
bool parse_count(const std::string& text, uint64_t& value);

}  // namespace e2e
