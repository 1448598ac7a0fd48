// One run of a program on the board, made the one way every runner of the
// project makes it: the board folder (or a bare drive), the machine on it,
// the key script pressed, the engine, and the caller's watches, run to its
// outcome, which the board folder then records. t29board, the rehearsal,
// the bench and the tests differ only in what they hand it.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/board/machine.h"
#include "host/board/watch/observer.h"
#include "host/runner/engine/emulator.h"
#include "host/runner/engine/outcome.h"
#include "host/runner/folder/board_folder.h"
#include "host/runner/terminal/key_script.h"

namespace runner {

// The board kept in a board folder, as t29board keeps it between runs.
struct FolderBoard {
    std::filesystem::path dir;
    std::optional<std::filesystem::path> flash_image = {};  // replaces the folder's flash before the run
    bool unprotected = false;  // the part's protection starts off, whatever the folder holds
    std::optional<FolderFault> fault = {};
};

// A board that keeps nothing: the flash only in memory (the board's own, or
// `flash`), and a DOS drive that the caller fills.
struct BareDrive {
    std::filesystem::path drive;
    std::optional<std::vector<uint8_t>> flash = {};
};

struct RunSetup {
    std::vector<uint8_t> com;
    // The board; its DOS folder and, in a board folder, the part's
    // protection are the folder's.
    board::Config config;
    ProcessorConfig processor;
    std::variant<FolderBoard, BareDrive> board;
    // Pressed as the program waits. A run without one gets its keys from a
    // watch that presses them.
    KeyScript keys;
    // The kinds of bus events the machine's trace keeps; none, no trace:
    // it grows with every bus cycle.
    std::optional<uint32_t> trace_kinds;
};

// A key wait as the watches are told it.
struct KeyWait {
    int number = 0;                    // from 1
    size_t next = 0;                   // the keys the program has had: the index of the one it waits for
    const ScriptedKey* key = nullptr;  // that key of the script; none when the script is out
    std::vector<std::string> marks;    // the script's marks that stand here
};

// What the run showed at a mark of its key script.
struct MarkSeen {
    std::string name;
    int wait = 0;  // the key wait's number
    uint64_t board_ns = 0;
    std::chrono::steady_clock::time_point wall;
    std::vector<std::string> rows;  // the screen's 25 rows, code page 437 bytes
};

// What a caller follows of the run as it happens; any part left empty.
struct Watch {
    std::function<void(const KeyWait&)> key_wait;
    std::function<void()> flash_write;
    std::function<void()> flash_commit;
    std::function<void(const board::TraceEvent&)> bus;
    uint32_t bus_kinds = 0;  // the kinds `bus` sees
};

class ProgramRun {
public:
    // Takes the board folder (FileError when it cannot) or the bare drive,
    // makes the machine on it, presses the script's keys and loads the
    // program (std::runtime_error when it does not fit a .COM).
    explicit ProgramRun(RunSetup setup);
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // Told after the board folder, which keeps each change first, and after
    // the watches added before it.
    void watch(Watch watch);
    // The key a person stopped the run with, as the board folder tells a
    // stopped run ("was stopped with F10").
    void stopped_with(std::string key_name) { stopped_with_ = std::move(key_name); }

    // Runs the program to its end, `between_slices` as Emulator::run calls
    // it, and records in the board folder how the run ended: a folder that
    // cannot take that makes the outcome a board folder error.
    Outcome run(const std::function<void()>& between_slices = {}, uint64_t slice_us = 0);

    board::Machine& machine() { return *machine_; }
    // None on a bare drive.
    BoardFolder* folder() { return folder_ ? &*folder_ : nullptr; }
    // The key wait at the mark; none when the run did not get there.
    const MarkSeen* at(std::string_view mark) const;
    // "reset; CMOS settings cleared": `outcome` as people read it, and the
    // CMOS when the run changed it or reset the board.
    std::string outcome_text(const Outcome& outcome);

private:
    void key_wait();
    void record_the_end(Outcome& outcome);

    KeyScript keys_;
    std::optional<BoardFolder> folder_;  // outlives the machine, which it follows
    std::array<uint8_t, 128> cmos_at_start_{};
    std::optional<board::Machine> machine_;
    std::optional<board::Listener> own_;  // counts the key waits and keeps the marks, before any watch
    std::vector<std::unique_ptr<board::Listener>> watches_;
    std::optional<Emulator> emulator_;
    KeyWait wait_;
    std::vector<MarkSeen> seen_;
    std::string stopped_with_;
};

}  // namespace runner
