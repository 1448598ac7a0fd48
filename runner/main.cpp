// t29board: T29FLASH.COM on the virtual Triton board, in the terminal or
// from a key script.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>

#include "runner/board_folder.h"
#include "runner/emulator.h"
#include "runner/key_script.h"
#include "runner/options.h"
#include "runner/outcome.h"
#include "runner/screen_png.h"
#include "runner/screen_text.h"
#include "runner/terminal.h"

namespace {

namespace fs = std::filesystem;
using namespace runner;

constexpr uint64_t slice_us = 30000;     // how often the terminal is looked at while the program works
constexpr int key_wait_redraw_ms = 250;  // the status line keeps moving while the program waits

struct StartError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The build puts the runner in <build>/runner and the program in <build>.
fs::path default_com() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return "T29FLASH.COM";
    return self.parent_path().parent_path() / "T29FLASH.COM";
}

std::vector<uint8_t> read_com(const fs::path& file) {
    std::error_code ec;
    if (fs::is_directory(file, ec)) throw StartError("the program " + file.string() + " is a folder");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw StartError("cannot read the program " + file.string() + ": " + std::strerror(errno));
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string read_text(const fs::path& file) {
    std::error_code ec;
    if (fs::is_directory(file, ec)) throw StartError("the key script " + file.string() + " is a folder");
    std::ifstream in(file);
    if (!in) throw StartError("cannot read the key script " + file.string() + ": " + std::strerror(errno));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Outcome run_scripted(board::Machine& machine, Emulator& emulator, const std::vector<ScriptedKey>& keys,
                     bool attributes, ScreenPictures* pictures) {
    int waits = 0;
    machine.on_key_wait = [&] {
        if (pictures) pictures->at_key_wait(machine.video());
        const auto next = static_cast<size_t>(machine.keyboard().keys_delivered());
        std::cout << "--- key wait " << ++waits << ": "
                  << (next < keys.size() ? "next key " + keys[next].label : std::string("no keys left")) << " ---\n"
                  << screen_text(machine.video(), attributes) << cursor_text(machine.video()) << "\n"
                  << "board: " << board_status(machine) << "\n";
    };
    Outcome outcome = emulator.run();
    if (outcome.kind == Outcome::Kind::keys_exhausted) {
        outcome.detail = "the program waited for a key after the last of " + std::to_string(keys.size());
    }
    return outcome;
}

// One line an event: virtual time in ns, what, where, width, value, IF.
void write_trace(const board::Trace& trace, const fs::path& file) {
    std::ofstream out(file);
    if (!out) throw StartError("cannot write the trace " + file.string() + ": " + std::strerror(errno));
    constexpr const char* kinds[] = {"in", "out", "flash-read", "flash-write", "int"};
    for (const auto& e : trace.events()) {
        char line[96];
        std::snprintf(line, sizeof line, "%llu %s %X %u %X %s\n", static_cast<unsigned long long>(e.time_ns),
                      kinds[static_cast<int>(e.kind)], e.address, e.width, e.value, e.interrupts_enabled ? "IF" : "-");
        out << line;
    }
}

Outcome run_in_terminal(board::Machine& machine, Emulator& emulator, ScreenPictures* pictures) {
    Terminal terminal;
    const std::string running = "The program is running.";
    const std::string waiting = "The program waits for a key.";
    machine.on_key_wait = [&] {
        if (pictures) pictures->at_key_wait(machine.video());
        for (;;) {
            terminal.draw(machine, waiting);
            const TerminalKey key = terminal.read_key(key_wait_redraw_ms);
            if (key.kind == TerminalKey::Kind::stop) throw StopRequested{};
            if (key.kind == TerminalKey::Kind::key) {
                machine.keyboard().press(key.code, key.ctrl);
                return;
            }
        }
    };
    // Keys pressed while the program is busy wait in the BIOS buffer, as
    // they would on the board.
    auto between_slices = [&] {
        for (;;) {
            const TerminalKey key = terminal.read_key(0);
            if (key.kind == TerminalKey::Kind::none) break;
            if (key.kind == TerminalKey::Kind::stop) throw StopRequested{};
            if (key.kind == TerminalKey::Kind::key) machine.keyboard().type_ahead(key.code);
        }
        terminal.draw(machine, running);
    };
    terminal.draw(machine, running);
    const Outcome outcome = emulator.run(between_slices, slice_us);
    machine.on_key_wait = nullptr;
    return outcome;
}

int run(const Options& options) {
    const std::vector<uint8_t> com = read_com(options.com);
    std::vector<ScriptedKey> keys;
    if (options.keys) keys = parse_key_script(*options.keys);
    if (options.script_file) keys = parse_key_script(read_text(*options.script_file));
    if (!options.scripted() && (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0)) {
        throw StartError("no terminal to run in: give a key script with --keys or --script");
    }
    BoardFolder folder = BoardFolder::open(options.board_dir, options.flash_image);

    board::Config config = options.config;
    config.dos.folder = folder.drive().string();
    board::Machine machine(config);
    folder.load_into(machine);
    machine.trace().enabled = options.trace_file.has_value();  // it grows with every bus cycle
    for (const auto& k : keys) machine.keyboard().press(k.code, k.ctrl);

    std::optional<ScreenPictures> pictures;
    if (options.png_dir) {
        pictures.emplace(*options.png_dir, ConsoleFont::load(options.png_font));
        machine.on_flash_write = [&] { pictures->at_flash_write(machine.video(), machine.flash().passes_begun()); };
    }
    ScreenPictures* taking = pictures ? &*pictures : nullptr;

    Emulator emulator(machine, com, ProcessorConfig{options.strict});
    const Outcome outcome = options.scripted() ? run_scripted(machine, emulator, keys, options.attributes, taking)
                                               : run_in_terminal(machine, emulator, taking);
    if (pictures) pictures->at_end(machine.video());
    restore_terminal();
    std::string line = "outcome: " + describe(outcome);
    if (outcome.kind == Outcome::Kind::reset || folder.cmos() != machine.cmos().bytes()) {
        line += "; " + cmos_change(folder.cmos(), machine.cmos().bytes());
    }
    folder.save_from(machine);
    if (options.trace_file) write_trace(machine.trace(), *options.trace_file);
    std::cout << line << "\n";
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
