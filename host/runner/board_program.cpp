#include "host/runner/board_program.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <optional>

#include "host/runner/default_com.h"
#include "host/runner/engine/outcome.h"
#include "host/runner/folder/files.h"
#include "host/runner/folder/flash_report.h"
#include "host/runner/folder/trace_file.h"
#include "host/runner/stop_signal.h"
#include "host/runner/t29board_options.h"
#include "host/runner/terminal/key_script.h"
#include "host/runner/terminal/screen_png.h"
#include "host/runner/terminal/screen_text.h"
#include "host/runner/terminal/terminal.h"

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

// Prints each screen at which the program waits, and what comes next.
Outcome run_scripted(ProgramRun& run, Watch own, bool attributes, ScreenPictures* pictures, std::ostream& out) {
    board::Machine& machine = run.machine();
    own.key_wait = [&](const KeyWait& wait) {
        if (pictures) pictures->at_key_wait(machine.video());
        out << "--- key wait " << wait.number;
        for (const std::string& mark : wait.marks) out << " @" << mark;
        out << ": " << (wait.key ? "next key " + wait.key->label : std::string("no keys left")) << " ---\n"
            << screen_text(machine.video(), attributes) << cursor_text(machine.video()) << "\n"
            << "board: " << board_status(machine) << "\n";
    };
    run.watch(std::move(own));
    return run.run(check_stop_signal, slice_us);
}

// `note` stands under the screen until the first key reaches the program.
Outcome run_in_terminal(ProgramRun& run, Watch own, ScreenPictures* pictures, std::vector<std::string> note,
                        int redraw_ms) {
    board::Machine& machine = run.machine();
    Terminal terminal;
    auto stop = [&](const TerminalKey& key) {
        run.stopped_with(key.name);
        throw StopRequested{};
    };
    const std::string running = "The program is running.";
    const std::string waiting = "The program waits for a key.";
    own.key_wait = [&](const KeyWait&) {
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
    run.watch(std::move(own));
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
    return run.run(between_slices, slice_us);
}

// The board folder, told of the commit first, has the page by then: a
// kill leaves what a power loss at that commit would.
std::function<void()> end_at_page(board::Machine& machine, const Options::EndAtPage& end) {
    return [&machine, end] {
        if (machine.flash().pages_written() < end.pages) return;
        if (end.kill) std::raise(SIGKILL);
        throw StopRequested{};
    };
}

int run(const Options& options, std::ostream& out, const RunPlace& place) {
    // Everything the run reads and writes is looked at before the program
    // starts: a mistake costs one line, not a whole Upload.
    RunSetup setup;
    setup.com = read_regular_file(options.com, "the program");
    if (options.keys) setup.keys = parse_key_script(*options.keys);
    if (options.script_file) setup.keys = parse_key_script(read_text(*options.script_file));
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
    setup.config = options.config;
    setup.processor = options.processor;
    setup.board =
        FolderBoard{options.board_dir, options.flash_image, !options.config.flash.protection_on, options.folder_fault};
    if (trace) setup.trace_kinds = options.trace_kinds;
    ProgramRun run(std::move(setup));
    board::Machine& machine = run.machine();
    const BoardFolder& folder = *run.folder();
    run.watch(place.watch);
    Watch own;
    if (pictures) {
        own.flash_write = [&] { pictures->at_flash_write(machine.video(), machine.flash().passes_begun()); };
    }
    ScreenPictures* taking = pictures ? &*pictures : nullptr;
    if (options.end_at_page) own.flash_commit = end_at_page(machine, *options.end_at_page);

    // In the terminal the lines stand under the board until the first key,
    // and on the ordinary screen once the run is over: printed before it,
    // they would go to a screen that a killed run may have left in place.
    const std::vector<std::string> last_run = folder.last_run_lines();
    auto tell_last_run = [&] {
        for (const auto& l : last_run) out << l << "\n";
        out.flush();
    };
    if (options.scripted()) tell_last_run();

    if (place.owns_process) catch_stop_signals();
    const Outcome outcome = options.scripted()
                                ? run_scripted(run, std::move(own), options.attributes, taking, out)
                                : run_in_terminal(run, std::move(own), taking, last_run, options.redraw_ms);
    if (pictures) pictures->at_end(machine.video());
    restore_terminal();
    if (!options.scripted()) tell_last_run();
    const bool folder_error = outcome.kind == Outcome::Kind::folder_error;
    out << "outcome: " << run.outcome_text(outcome) << "\n"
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
