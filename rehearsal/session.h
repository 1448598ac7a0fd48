// One run of the real T29FLASH.COM on a board folder, as an owner would
// drive it from the menu: the steps asked for (Backup, Verify, Upload and
// the restart after it), each with the screen's own result line, the
// pictures at the key waits, and what the Upload did on the bus.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "board/machine.h"
#include "rehearsal/upload_watch.h"
#include "runner/outcome.h"

namespace rehearsal {

enum class Step { backup, verify, upload };

const char* step_name(Step step);

struct Session {
    board::ChipKind chip = board::ChipKind::atmel_d5;
    board::FlashFaults flash_faults;
    std::optional<uint64_t> dos_free_bytes;
    std::vector<Step> steps;
    std::filesystem::path board_dir;  // made ready by run_session: the backup in its flash, the file in its drive
    std::optional<std::filesystem::path> pictures;  // a folder for the PNG screens
};

struct Inputs {
    std::vector<uint8_t> com;
    std::filesystem::path backup;  // the owner's file: only read
    std::vector<uint8_t> new_bios;
};

struct StepResult {
    Step step;
    bool reached = false;     // the program showed the step's result
    std::string message;      // row 19 from column 22, as the program put it
    std::string closing;      // row 21: how the program goes on
};

struct SessionResult {
    std::vector<StepResult> steps;
    runner::Outcome outcome;
    std::string outcome_text;  // "reset; CMOS settings cleared"
    std::vector<uint8_t> flash_after;
    std::optional<std::vector<uint8_t>> backup_written;  // the file Backup left in the drive
    UploadWatch upload;
    std::vector<std::string> pictures;  // file names in Session::pictures, in the order taken
};

SessionResult run_session(const Session& session, const Inputs& inputs);

}  // namespace rehearsal
