// t29board: T29FLASH.COM on the virtual Triton board, in the terminal or
// from a key script.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string_view>

#include "runner/board_folder.h"
#include "runner/emulator.h"
#include "runner/files.h"
#include "runner/flash_report.h"
#include "runner/key_script.h"
#include "runner/options.h"
#include "runner/outcome.h"
#include "runner/screen_png.h"
#include "runner/screen_text.h"
#include "runner/stop_signal.h"
#include "runner/terminal.h"

namespace {

namespace fs = std::filesystem;
using namespace runner;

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
                     ScreenPictures* pictures) {
    int waits = 0;
    machine.on_key_wait = [&] {
        if (pictures) pictures->at_key_wait(machine.video());
        const auto next = static_cast<size_t>(machine.keyboard().keys_delivered());
        std::cout << "--- key wait " << ++waits << ": "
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

// Each puts its field and a blank at `at` and returns where it ended.
char* put_decimal(char* at, uint64_t value) {
    at = std::to_chars(at, at + 20, value).ptr;
    *at = ' ';
    return at + 1;
}

char* put_hex(char* at, uint32_t value) {
    char digits[8];
    int n = 0;
    do {
        digits[n++] = "0123456789ABCDEF"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (n > 0) *at++ = digits[--n];
    *at = ' ';
    return at + 1;
}

// One line an event: virtual time in ns, what, where, width, value (the two
// in hex), IF. A run that halts after its restores has millions of them, so
// they are put together by hand rather than by printf.
void write_trace(const board::Trace& trace, OutputFile& out) {
    constexpr size_t flush_at = 1 << 20;
    std::string text;
    for (const auto& e : trace.events()) {
        char line[96];
        char* at = put_decimal(line, e.time_ns);
        const std::string_view kind = board::trace_kind_names[static_cast<int>(e.kind)];
        at = std::copy(kind.begin(), kind.end(), at);
        *at++ = ' ';
        at = put_hex(at, e.address);
        at = put_decimal(at, e.width);
        at = put_hex(at, e.value);
        at = e.interrupts_enabled ? std::copy_n("IF\n", 3, at) : std::copy_n("-\n", 2, at);
        text.append(line, at);
        if (text.size() > flush_at) {
            out.write(text);
            text.clear();
        }
    }
    out.write(text);
}

// `note` stands under the screen until the first key reaches the program.
Outcome run_in_terminal(board::Machine& machine, Emulator& emulator, ScreenPictures* pictures, std::string note) {
    Terminal terminal;
    const std::string running = "The program is running.";
    const std::string waiting = "The program waits for a key.";
    machine.on_key_wait = [&] {
        if (pictures) pictures->at_key_wait(machine.video());
        for (;;) {
            terminal.draw(machine, waiting, note);
            const TerminalKey key = terminal.read_key(key_wait_redraw_ms);
            check_stop_signal();
            if (key.kind == TerminalKey::Kind::stop) throw StopRequested{};
            if (key.kind == TerminalKey::Kind::key && terminal.fits()) {
                note.clear();
                machine.keyboard().press(key.code, key.ctrl);
                return;
            }
        }
    };
    // Keys pressed while the program is busy wait in the BIOS buffer, as
    // they would on the board.
    auto between_slices = [&] {
        check_stop_signal();
        for (;;) {
            const TerminalKey key = terminal.read_key(0);
            if (key.kind == TerminalKey::Kind::none) break;
            if (key.kind == TerminalKey::Kind::stop) throw StopRequested{};
            if (key.kind == TerminalKey::Kind::key) machine.keyboard().type_ahead(key.code);
        }
        terminal.draw(machine, running, note);
    };
    terminal.draw(machine, running, note);
    const Outcome outcome = emulator.run(between_slices, slice_us);
    machine.on_key_wait = nullptr;
    return outcome;
}

// How the board folder's state words the end of the run.
std::string how_it_ended(const Outcome& outcome) {
    if (outcome.kind == Outcome::Kind::stopped) {
        return stop_signal() != 0 ? "was stopped by " + signal_name(stop_signal())
                                  : std::string("was stopped with ") + Terminal::stop_key_name;
    }
    const std::string text = describe(outcome);
    return "ended (" + text.substr(0, text.find(':')) + ")";
}

int run(const Options& options) {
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
    folder.attach(machine);
    machine.trace().enabled = trace.has_value();  // it grows with every bus cycle
    machine.trace().kinds = options.trace_kinds;
    for (const auto& k : keys) machine.keyboard().press(k.code, k.ctrl, k.ahead);
    if (pictures) {
        machine.on_flash_write = [&] { pictures->at_flash_write(machine.video(), machine.flash().passes_begun()); };
    }
    ScreenPictures* taking = pictures ? &*pictures : nullptr;

    std::string last_run;
    if (folder.last_run() && worth_telling(*folder.last_run())) last_run = describe(*folder.last_run(), "the last run");
    if (!last_run.empty()) std::cout << last_run << std::endl;

    Emulator emulator(machine, com, ProcessorConfig{options.strict});
    catch_stop_signals();
    Outcome outcome = options.scripted() ? run_scripted(machine, emulator, keys, options.attributes, taking)
                                         : run_in_terminal(machine, emulator, taking, last_run);
    if (outcome.kind == Outcome::Kind::stopped && stop_signal() != 0) outcome.detail = signal_name(stop_signal());
    folder.run_ended(how_it_ended(outcome));
    if (pictures) pictures->at_end(machine.video());
    restore_terminal();
    std::string line = "outcome: " + describe(outcome);
    if (outcome.kind == Outcome::Kind::reset || folder.cmos() != machine.cmos().bytes()) {
        line += "; " + cmos_change(folder.cmos(), machine.cmos().bytes());
    }
    std::cout << line << "\n"
              << dropped_while_busy_line(machine.flash()) << "\n"
              << changed_outside_programming_line(machine) << "\n";
    if (outcome.kind == Outcome::Kind::stopped) std::cout << describe(folder.state(), "the run") << "\n";
    std::cout.flush();
    if (trace) write_trace(machine.trace(), *trace);
    if (stop_signal() != 0) end_by_stop_signal();
    return exit_status(outcome);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const auto options = parse_options(argc, argv, default_com());
        if (!options) return status::exit_0;
        return run(*options);
    } catch (const UsageError& e) {
        std::cerr << "t29board: " << e.what() << " (t29board --help tells more)\n";
    } catch (const std::exception& e) {
        restore_terminal();
        std::cerr << "t29board: " << e.what() << "\n";
    }
    return status::usage;
}
