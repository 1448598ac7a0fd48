// The board's state between runs: the flash contents, the CMOS, the flash
// part's protection and the DOS drive, kept in one folder so that a backup
// made today can be verified tomorrow.
//
//   flash.bin   the 128 KB flash part, written whole as the part commits
//               each page
//   cmos.bin    the 128 bytes of CMOS RAM, each byte written as it changes
//   state       the part's protection and how the last run ended
//               (board_state.h), written whole at each change
//   flash.bin.spare, state.spare  the room each of those two is written
//               into before it takes the name (files.h, KeptFile)
//   old-image.bin  the flash as the last Upload found it
//   new-image.bin  the pages that Upload's first pass programmed, as it
//               asked for them, each written as the part commits it
//   drive/      the current directory of the board's DOS
//
// An Upload is a pass that the owner asked for, with a key, and the passes
// that follow it without one: the program's restores of the old image.
// A run holds the folder for itself (flock on the folder), so two runs never
// write one board. What the board holds reaches the files as it changes,
// as a real board keeps it: a run killed at any moment leaves the flash and
// the CMOS the board had at that moment. A write cycle under way is lost,
// as at a power loss, and the page keeps its old contents. A write into the
// folder that fails ends the run (BoardFolderError) as a power loss would
// have ended it just before that change: the folder, and all that is told
// of the run, is then the board as it stood.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/board/machine.h"
#include "host/runner/folder/board_state.h"
#include "host/runner/folder/files.h"

namespace runner {

// A write into the folder that fails on purpose: the Nth write of the run
// (from 1) into `file` ("flash.bin", "state", "cmos.bin", "old-image.bin",
// "new-image.bin"), with the error the system would give.
struct FolderFault {
    std::string file;
    int nth = 0;
    int error = 0;
};

class BoardFolder : private board::Observer {
public:
    // Takes the folder: creates what is missing (the folder, a generated
    // flash image or the one given, which then replaces the board's, a CMOS
    // of a configured board, the drive folder), holds its lock, and checks
    // that every file can be read and written. Throws FileError when it
    // cannot. `unprotected`: the part's protection starts off, whatever the
    // last run left; a flash image given starts as a part off the shelf,
    // protected.
    static BoardFolder open(const std::filesystem::path& dir,
                            const std::optional<std::filesystem::path>& flash_image = std::nullopt,
                            bool unprotected = false);
    // $HOME/.t29board, or ./t29board-home without a home.
    static std::filesystem::path default_path();

    BoardFolder(BoardFolder&& other) noexcept;
    BoardFolder& operator=(BoardFolder&&) = delete;
    ~BoardFolder();

    const std::filesystem::path& path() const { return dir_; }
    std::filesystem::path drive() const { return drive_of(dir_); }
    // The drive folder of the board folder `dir`.
    static std::filesystem::path drive_of(const std::filesystem::path& dir) { return dir / "drive"; }
    const std::vector<uint8_t>& flash() const { return flash_; }
    // The CMOS as the run found it.
    const std::array<uint8_t, 128>& cmos() const { return cmos_; }
    // The CMOS as cmos.bin holds it now.
    const std::array<uint8_t, 128>& kept_cmos() const { return kept_cmos_; }
    // The state the last run left; nullopt on a board's first start.
    const std::optional<BoardState>& last_run() const { return last_run_; }
    const BoardState& state() const { return state_; }
    bool protection_on() const { return state_.protection_on; }

    // Puts the flash and the CMOS on the board and follows every change of
    // them into the files. The folder must outlive the machine.
    void attach(board::Machine& machine, const std::optional<FolderFault>& fault = std::nullopt);
    // How the run ended, as describe() words it: "ended (exit code 0)",
    // "was stopped with F10". Throws FileError when the state cannot be
    // written; the folder then keeps what it held before.
    void run_ended(const std::string& how);
    // The protection of the part as the state file holds it.
    bool recorded_protection_on() const { return recorded_.protection_on; }
    // What the last run left, as the next start tells it (board_state.h);
    // empty when that is a whole image at rest, or on a first start.
    std::vector<std::string> last_run_lines() const;
    // What this run leaves, as its folder's files stand now: what the next
    // start will tell.
    std::vector<std::string> run_lines() const;

    // What a first start puts on the board.
    static std::vector<uint8_t> generated_flash();
    static std::array<uint8_t, 128> generated_cmos();

private:
    explicit BoardFolder(std::filesystem::path dir) : dir_(std::move(dir)) {}

    void lock();
    void open_flash(const std::optional<std::vector<uint8_t>>& image);
    void open_cmos();
    void read_state(bool fresh_part, bool unprotected);
    void write_state();
    void read_images();
    void flash_commit() override;
    void cmos_change(uint8_t location) override;
    template <typename Write>
    void following(Write&& write);
    void count_write(const char* file);
    void follow_commit();
    void pass_opened(int keys_delivered);
    void upload_begins();
    void first_pass_ended();
    void new_image_page(uint32_t page, const std::array<uint8_t, board::FlashChip::page_size>& bytes);
    void mark_new(uint32_t page);

    std::filesystem::path dir_;
    board::Machine* machine_ = nullptr;  // the one attached
    int lock_fd_ = -1;
    KeptFile flash_file_;
    OpenFile cmos_file_;
    KeptFile state_file_;
    std::vector<uint8_t> flash_;
    std::array<uint8_t, 128> cmos_{};
    std::array<uint8_t, 128> kept_cmos_{};
    std::optional<BoardState> last_run_;
    std::optional<PageCounts> last_counts_;  // the flash the last run left, where it kept images
    BoardState state_;          // the board as the folder's files hold it, the state file maybe a change behind
    BoardState recorded_;       // as the state file holds it
    std::vector<uint8_t> now_;  // the flash as flash.bin holds it
    std::vector<uint8_t> old_image_;
    std::vector<uint8_t> new_image_;
    OpenFile new_image_file_;
    int passes_seen_ = 0;
    int pages_seen_ = 0;
    int keys_at_pass_ = -1;               // keys the program had taken when the last pass opened
    bool in_first_pass_ = false;          // of this run's Upload
    std::optional<uint32_t> blank_page_;  // of the first pass, not yet counted
    std::optional<FolderFault> fault_;
    std::map<std::string, int> writes_;  // of the run, by file
};

// What happened to the CMOS during a run: "CMOS unchanged", "CMOS settings
// cleared" (0x0E-0x7F but 0x32 zero, the clock and century kept), or "CMOS
// changed at N locations".
std::string cmos_change(const std::array<uint8_t, 128>& before, const std::array<uint8_t, 128>& after);

}  // namespace runner
