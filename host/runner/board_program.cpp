#include "host/runner/board_program.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <optional>

#include "host/runner/folder/board_folder.h"
#include "host/runner/engine/emulator.h"
#include "host/runner/folder/files.h"
#include "host/runner/folder/flash_report.h"
#include "host/runner/terminal/key_script.h"
#include "host/runner/default_com.h"
#include "host/runner/t29board_options.h"
#include "host/runner/engine/outcome.h"
#include "host/runner/terminal/screen_png.h"
#include "host/runner/terminal/screen_text.h"
#include "host/runner/stop_signal.h"
#include "host/runner/terminal/terminal.h"
#include "host/runner/folder/trace_file.h"

namespace runner {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t slice_us = 30000;     // how often the terminal is looked at while the program works
constexpr int key_wait_redraw_ms = 250;  // the status line keeps moving while the program waits

struct StartError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string read_text(const fs::path& file) {
    const auto bytes = read_regular_file(file, "the key script");
    return std::string(bytes.begin(), bytes.end());
}

// A stop asked for by a signal ends the run where the program is, as F10 does.
void check_stop_signal() {
    if (stop_signal() != 0) throw StopRequested{};
}

Outcome run_scripted(board::Machine& machine, Emulator& emulator, const std::vector<ScriptedKey>& keys, bool attributes,
                     ScreenPictures* pictures, std::ostream& out) {
    int waits = 0;
    board::Listener listener(machine);
    listener.on_key_wait = [&] {
        if (pictures) pictures->at_key_wait(machine.video());
        const auto next = static_cast<size_t>(machine.keyboard().keys_delivered());
        out << "--- key wait " << ++waits << ": "
            << (next < keys.size() ? "next key " + keys[next].label : std::string("no keys left")) << " ---\n"
            << screen_text(machine.video(), attributes) << cursor_text(machine.video()) << "\n"
            << "board: " << board_status(machine) << "\n";
    };
    Outcome outcome = emulator.run(check_stop_signal, slice_us);
    if (outcome.kind == Outcome::Kind::keys_exhausted) {
        outcome.detail = "the program waited for a key after the last of " + std::to_string(keys.size());
    }
    return outcome;
}

// `note` stands under the screen until the first key reaches the program.
// `stopped_with` becomes the name of the key that ended the run.
Outcome run_in_terminal(board::Machine& machine, Emulator& emulator, ScreenPictures* pictures,
                        std::vector<std::string> note, int redraw_ms, std::string& stopped_with) {
    Terminal terminal;
    auto stop = [&](const TerminalKey& key) {
        stopped_with = key.name;
        throw StopRequested{};
    };
    const std::string running = "The program is running.";
    const std::string waiting = "The program waits for a key.";
    board::Listener listener(machine);
    listener.on_key_wait = [&] {
        if (pictures) pictures->at_key_wait(machine.video());
        for (;;) {
            terminal.draw(machine, waiting, note);
            const TerminalKey key = terminal.read_key(key_wait_redraw_ms);
            check_stop_signal();
            if (key.kind == TerminalKey::Kind::stop) stop(key);
            if (key.kind == TerminalKey::Kind::key && terminal.fits()) {
                const bool only_the_note = terminal.note_over_screen();
                note.clear();
                if (only_the_note) continue;
                machine.keyboard().press(key.code, key.ctrl);
                return;
            }
        }
    };
    // Keys pressed while the program is busy wait in the BIOS buffer, as
    // they would on the board.
    std::chrono::steady_clock::time_point last_draw;
    auto between_slices = [&] {
        check_stop_signal();
        for (;;) {
            const TerminalKey key = terminal.read_key(0);
            if (key.kind == TerminalKey::Kind::none) break;
            if (key.kind == TerminalKey::Kind::stop) stop(key);
            if (key.kind == TerminalKey::Kind::key) machine.keyboard().type_ahead(key.code);
        }
        const auto now = std::chrono::steady_clock::now();
        if (redraw_ms == 0 || now - last_draw < std::chrono::milliseconds(redraw_ms)) return;
        last_draw = now;
        terminal.draw(machine, running, note);
    };
    terminal.draw(machine, running, note);
    last_draw = std::chrono::steady_clock::now();
    return emulator.run(between_slices, slice_us);
}

// How the board folder's state words the end of the run.
std::string how_it_ended(const Outcome& outcome, const std::string& stopped_with) {
    if (outcome.kind == Outcome::Kind::stopped) {
        return stop_signal() != 0 ? "was stopped by " + signal_name(stop_signal()) : "was stopped with " + stopped_with;
    }
    const std::string text = describe(outcome);
    return "ended (" + text.substr(0, text.find(':')) + ")";
}

// A state that cannot be written at the end makes the run one the folder
// could not follow, whatever ended it.
void record_the_end(BoardFolder& folder, Outcome& outcome, const std::string& stopped_with) {
    try {
        folder.run_ended(how_it_ended(outcome, stopped_with));
    } catch (const FileError& e) {
        if (outcome.kind == Outcome::Kind::folder_error) return;
        outcome = {Outcome::Kind::folder_error, 0, std::string(e.what()) + ", as the run ended (" + describe(outcome) + ")"};
    }
}

// After the board folder, attached before, has the page: a kill leaves
// what a power loss at that commit would.
void end_at_page(board::Machine& machine, board::Listener& listener, const Options::EndAtPage& end) {
    listener.on_flash_commit = [&machine, end] {
        if (machine.flash().pages_written() < end.pages) return;
        if (end.kill) std::raise(SIGKILL);
        throw StopRequested{};
    };
}

int run(const Options& options, std::ostream& out, const RunPlace& place) {
    // Everything the run reads and writes is looked at before the program
    // starts: a mistake costs one line, not a whole Upload.
    const std::vector<uint8_t> com = read_regular_file(options.com, "the program");
    std::vector<ScriptedKey> keys;
    if (options.keys) keys = parse_key_script(*options.keys);
    if (options.script_file) keys = parse_key_script(read_text(*options.script_file));
    if (!options.scripted()) {
        if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
            throw StartError("no terminal to run in: give a key script with --keys or --script");
        }
        Terminal::check_usable();
    }
    std::optional<OutputFile> trace;
    if (options.trace_file) trace.emplace(*options.trace_file, "the trace");
    std::optional<ScreenPictures> pictures;
    if (options.png_dir) {
        check_writable_folder(*options.png_dir, "the picture folder");
        pictures.emplace(*options.png_dir, ConsoleFont::load(options.png_font));
    }
    BoardFolder folder = BoardFolder::open(options.board_dir, options.flash_image, !options.config.flash.protection_on);

    board::Config config = options.config;
    config.dos.folder = folder.drive().string();
    config.flash.protection_on = folder.protection_on();
    board::Machine machine(config);
    folder.attach(machine, options.folder_fault);
    machine.trace().enabled = trace.has_value();  // it grows with every bus cycle
    machine.trace().kinds = options.trace_kinds;
    board::Listener bus(machine, place.bus ? place.bus_kinds : 0);
    bus.on_bus = place.bus;
    for (const auto& k : keys) machine.keyboard().press(k.code, k.ctrl, k.ahead);
    board::Listener run_listener(machine);
    if (pictures) {
        run_listener.on_flash_write = [&] {
            pictures->at_flash_write(machine.video(), machine.flash().passes_begun());
        };
    }
    ScreenPictures* taking = pictures ? &*pictures : nullptr;

    if (options.end_at_page) end_at_page(machine, run_listener, *options.end_at_page);

    // In the terminal the lines stand under the board until the first key,
    // and on the ordinary screen once the run is over: printed before it,
    // they would go to a screen that a killed run may have left in place.
    const std::vector<std::string> last_run = folder.last_run_lines();
    auto tell_last_run = [&] {
        for (const auto& l : last_run) out << l << "\n";
        out.flush();
    };
    if (options.scripted()) tell_last_run();

    Emulator emulator(machine, com, options.processor);
    if (place.owns_process) catch_stop_signals();
    std::string stopped_with = Terminal::stop_key_name;
    Outcome outcome = options.scripted()
                          ? run_scripted(machine, emulator, keys, options.attributes, taking, out)
                          : run_in_terminal(machine, emulator, taking, last_run, options.redraw_ms, stopped_with);
    if (outcome.kind == Outcome::Kind::stopped && stop_signal() != 0) outcome.detail = signal_name(stop_signal());
    record_the_end(folder, outcome, stopped_with);
    if (pictures) pictures->at_end(machine.video());
    restore_terminal();
    if (!options.scripted()) tell_last_run();
    // After a folder error the CMOS is what cmos.bin keeps, not what the
    // board in memory went on to.
    const bool folder_error = outcome.kind == Outcome::Kind::folder_error;
    const auto& cmos_after = folder_error ? folder.kept_cmos() : machine.cmos().bytes();
    std::string line = "outcome: " + describe(outcome);
    if (outcome.kind == Outcome::Kind::reset || folder.cmos() != cmos_after) {
        line += "; " + cmos_change(folder.cmos(), cmos_after);
    }
    out << line << "\n"
        << dropped_while_busy_line(machine.flash()) << "\n"
        << changed_outside_programming_line(machine) << "\n"
        << (folder_error ? kept_flash_at_end_line(folder.recorded_protection_on(), machine.now_ns())
                         : flash_at_end_line(machine))
        << "\n";
    if (const std::string readings = flash_readings_line(machine.flash()); !readings.empty()) out << readings << "\n";
    if (outcome.kind == Outcome::Kind::stopped || folder_error) {
        for (const auto& l : folder.run_lines()) out << l << "\n";
    }
    out.flush();
    if (trace) write_trace(machine.trace(), *trace);
    if (place.owns_process && stop_signal() != 0) end_by_stop_signal();
    return exit_status(outcome);
}

}  // namespace

int run_t29board(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const RunPlace& place) {
    try {
        std::vector<std::string> words = args;
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        const auto options = parse_options(static_cast<int>(argv.size()), argv.data(), default_com());
        if (!options) return status::exit_0;
        return run(*options, out, place);
    } catch (const UsageError& e) {
        err << "t29board: " << e.what() << " (t29board --help tells more)\n";
    } catch (const std::exception& e) {
        restore_terminal();
        err << "t29board: " << e.what() << "\n";
    }
    return status::usage;
}

}  // namespace runner
