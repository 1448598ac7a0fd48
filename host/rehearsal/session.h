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

#include "host/board/machine.h"
#include "host/rehearsal/upload_watch.h"
#include "host/runner/engine/outcome.h"

namespace rehearsal {

enum class Step { backup, verify, upload };

const char* step_name(Step step);

// A name on the board's drive, and why it is not the owner's own.
struct DosName {
    enum class Why { as_given, not_8_3, device };
    std::string name;
    Why why = Why::as_given;
};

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
    std::string new_bios_name;     // the owner's file name, which the program is given as dos_name_for makes it
    std::filesystem::path backup;  // the owner's file: only read
    std::vector<uint8_t> new_bios;
    // A board folder of the owner's, only read: each run starts on a copy.
    std::optional<std::filesystem::path> board;
};

struct StepResult {
    Step step;
    bool reached = false;  // the program showed the step's result
    std::string message;   // row 19 from column 22, as the program put it
    std::string closing;   // row 21: how the program goes on
};

struct SessionResult {
    std::vector<StepResult> steps;
    runner::Outcome outcome;
    std::string outcome_text;  // "reset; CMOS settings cleared"
    std::vector<uint8_t> flash_after;
    std::optional<std::vector<uint8_t>> backup_written;  // the file Backup left in the drive
    UploadWatch upload;
    std::vector<std::string> pictures;  // file names in Session::pictures, in the order taken
    DosName bios_name;                  // the new file's name on the drive, as typed into the program
};

SessionResult run_session(const Session& session, const Inputs& inputs);

// The pictures a session takes: start.png at the menu, then for each step
// its file stem ("upload") and one of these.
struct PictureMoment {
    const char* suffix;
    const char* caption;
};
inline constexpr PictureMoment commence_picture{"-commence.png", "the commence question"};
inline constexpr PictureMoment wait_picture{"-wait.png", "\"Please Wait...\""};
inline constexpr PictureMoment result_picture{"-result.png", "the result"};
inline constexpr PictureMoment picture_moments[] = {commence_picture, wait_picture, result_picture};
inline constexpr const char* start_picture = "start.png";
// Every name a session can give a picture.
std::vector<std::string> session_picture_files();

// The name a file of the owner's takes on the board's drive, as it is typed
// into the program: the owner's own, upper-cased, when DOS takes it as it
// stands; otherwise the form DOS-era copies give a long name: the part
// before the last dot cut to six characters and "~1", the part after it to
// three, characters DOS refuses left out ("p6bx 1.04 final.bin" is
// P6BX10~1.BIN). The drive is the rehearsal's own copy: a file of that name
// there is replaced, but for `avoid`, which takes the next number.
DosName dos_name_for(const std::string& name, const std::filesystem::path& drive, const std::string& avoid = {});

}  // namespace rehearsal
