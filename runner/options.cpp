#include "runner/options.h"

#include <CLI/CLI.hpp>

#include <iostream>

#include "runner/board_folder.h"
#include "runner/key_script.h"
#include "runner/outcome.h"

namespace runner {
namespace {

// 0x9FFF, 40959 or 9FFFh: the way people write paragraphs.
uint32_t number(const std::string& text, uint32_t max, const std::string& option) {
    std::string t = text;
    int base = 0;
    if (!t.empty() && (t.back() == 'h' || t.back() == 'H')) {
        t.pop_back();
        base = 16;
    }
    size_t used = 0;
    unsigned long v = 0;
    try {
        v = std::stoul(t, &used, base);
    } catch (const std::exception&) {
        used = 0;
    }
    if (t.empty() || used != t.size() || v > max) {
        throw UsageError(option + " wants a number from 0 to " + std::to_string(max) + ", not '" + text + "'");
    }
    return static_cast<uint32_t>(v);
}

// "3D:2": the second call of INT 21h function 3Dh.
board::CallPick call_pick(const std::string& text, const std::string& option) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) throw UsageError(option + " wants FUNCTION:NTH, e.g. 3D:1, not '" + text + "'");
    std::string function = text.substr(0, colon);
    if (function.rfind("0x", 0) != 0 && function.rfind("0X", 0) != 0) function += "h";
    board::CallPick pick;
    pick.function = static_cast<uint8_t>(number(function, 0xFF, option));
    pick.nth = static_cast<int>(number(text.substr(colon + 1), 1000000, option));
    return pick;
}

}  // namespace

std::optional<Options> parse_options(int argc, char** argv, const std::filesystem::path& default_com) {
    Options o;
    std::string com = default_com.string();
    std::string board_dir = BoardFolder::default_path().string();
    std::string flash_image, script_file, keys, memory_end, start_mode;
    bool monochrome = false;
    std::string free_bytes, failing_read, short_read, critical_error, ctrl_c;

    CLI::App app("Runs T29FLASH.COM on the virtual Triton board: in the terminal, or from a key script.", "t29board");
    app.add_option("--com", com, "the program to run")->capture_default_str();
    app.add_option("--board", board_dir, "the board's folder: flash, CMOS and DOS drive, kept between runs")
        ->capture_default_str();
    app.add_option("--flash-image", flash_image, "a 128 KB image that replaces the board's flash before the run");
    auto* script_opt = app.add_option("--script", script_file, "run from the key script in FILE, printing every screen at which the program waits");
    auto* keys_opt = app.add_option("--keys", keys, "run from the key script given here");
    script_opt->excludes(keys_opt);
    app.add_flag("--attributes", o.attributes, "with a script: print the attribute rows under each screen");
    app.add_flag("--monochrome", monochrome, "a monochrome display (equipment bits 4 and 5 set, mode 7)");
    app.add_option("--start-mode", start_mode, "the video mode DOS leaves (default 3, or 7 on monochrome)");
    app.add_option("--memory-end", memory_end,
                   "PSP word 2, the paragraph past the program's memory block (default 0xA000)");
    app.add_flag("--protected-mode", o.config.protected_mode, "a memory manager holds the processor in V86 mode");
    app.add_option("--dos-free-bytes", free_bytes, "room left on the DOS drive: a write past it comes back short");
    app.add_option("--dos-failing-read", failing_read, "the Nth DOS read fails with a read fault");
    app.add_option("--dos-short-read", short_read, "the Nth DOS read delivers half of what was asked");
    app.add_option("--dos-critical-error", critical_error,
                   "FUNCTION:NTH: that DOS call meets a critical error and calls the program's INT 24h");
    app.add_option("--dos-ctrl-c", ctrl_c, "FUNCTION:NTH: Ctrl-C is pressed during that DOS call (INT 23h)");
    app.footer(key_script_help() + "\nThe run ends at any time with F10 in the terminal.\n\n" + exit_status_table());

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return std::nullopt;
    } catch (const CLI::ParseError& e) {
        throw UsageError(e.what());
    }

    o.com = com;
    o.board_dir = board_dir;
    if (!flash_image.empty()) o.flash_image = flash_image;
    if (!script_file.empty()) o.script_file = script_file;
    if (*keys_opt) o.keys = keys;
    o.config.monochrome = monochrome;
    o.config.start_mode = monochrome ? 7 : 3;
    if (!start_mode.empty()) o.config.start_mode = static_cast<uint8_t>(number(start_mode, 0xFF, "--start-mode"));
    if (!memory_end.empty()) {
        o.config.layout.memory_end = static_cast<uint16_t>(number(memory_end, 0xFFFF, "--memory-end"));
    }
    board::DosFaults& dos = o.config.dos.faults;
    if (!free_bytes.empty()) dos.free_bytes = number(free_bytes, 0xFFFFFFFF, "--dos-free-bytes");
    if (!failing_read.empty()) dos.failing_read = static_cast<int>(number(failing_read, 1000000, "--dos-failing-read"));
    if (!short_read.empty()) dos.short_read = static_cast<int>(number(short_read, 1000000, "--dos-short-read"));
    if (!critical_error.empty()) dos.critical_error = call_pick(critical_error, "--dos-critical-error");
    if (!ctrl_c.empty()) dos.ctrl_c = call_pick(ctrl_c, "--dos-ctrl-c");
    return o;
}

}  // namespace runner
