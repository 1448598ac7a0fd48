/*
 * Turns a command line into the Options of a run and throws UsageError for a value it cannot take.
 * parse_options registers the options with CLI11, which fills local variables, mostly as text.
 * After the parse that text is checked by helpers such as number, named, fields and chip_kind and
 * moved into Options, with the fault options from the registry applied last. An empty result means
 * that help or the version was printed and there is nothing to run. parse_command_line drives the
 * same parser from a table of rows.
 */
#include "host/runner/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "host/runner/folder/board_folder.h"
#include "host/runner/terminal/key_script.h"
#include "host/runner/engine/outcome.h"
#include "host/runner/terminal/screen_png.h"
#include "host/runner/terminal/terminal.h"

namespace runner {
namespace {

// CLI11 2.4 reads a flag's value through a function whose local statics are
// made at its first call, and judges the conversion by errno, which it
// clears before: a thread that waits there for another to make them may
// come back with errno set by the wait, and its flag is refused ("Could
// not convert: --attributes = true"). The campaigns parse on many threads
// at once, so the statics are made here, before any thread starts.
const bool flag_values_ready = CLI::detail::to_flag_value("true") == 1;

// Both a text that is no number and a number above max come back empty from parse_number, so one
// message covers the two. The bounds are inclusive.
uint32_t number(const std::string& text, uint32_t max, const std::string& option) {
    const auto v = board::parse_number(text, max);
    if (!v) throw UsageError(option + " wants a number from 0 to " + std::to_string(max) + ", not '" + text + "'");
    return static_cast<uint32_t>(*v);
}

// "flash-write,int": the trace's kinds by name, bit (1 << kind) each.
uint32_t trace_kind_mask(const std::string& text) {
    uint32_t mask = 0;
    size_t from = 0;
    // The last name has no comma after it, so the end of the text stands in for one. In
    // "flash-write,int", 15 characters long, the first name ends at 11, the second runs from 12 to
    // 15, and from becomes 16, which ends the loop. A trailing comma leaves an empty name, which
    // is refused.
    while (from <= text.size()) {
        const size_t comma = std::min(text.find(',', from), text.size());
        const std::string_view name(text.data() + from, comma - from);
        const auto* at = std::find(std::begin(board::trace_kind_names), std::end(board::trace_kind_names), name);
        if (at == std::end(board::trace_kind_names)) {
            throw UsageError("--trace-kinds names the kinds in, out, flash-read, flash-write and int, not '" +
                             std::string(name) + "'");
        }
        // The bit is the name's place in trace_kind_names, so the order of that array has to match
        // the values of the event kinds.
        mask |= 1u << (at - std::begin(board::trace_kind_names));
        from = comma + 1;
    }
    return mask;
}

// One row of a table that maps a word on the command line to a value. named() searches such
// tables.
template <typename T>
struct Named {
    const char* name;
    T value;
};

constexpr Named<board::Bridge> bridges[] = {
    {"triton", board::Bridge::triton}, {"other", board::Bridge::other_device}, {"none", board::Bridge::none}};

constexpr Named<int> write_errors[] = {{"space", ENOSPC}, {"quota", EDQUOT}, {"io", EIO}};
// The names that --board-write-fails accepts. The refusal in folder_fault and the option's help
// spell them out again, so a change here belongs in those places too.
constexpr const char* folder_files[] = {"flash.bin", "state", "cmos.bin", "old-image.bin", "new-image.bin"};

// The list of accepted words is gathered during the search, so a refusal can quote the whole table
// without a second loop. The comparison is exact, upper and lower case included.
template <typename T, size_t N>
T named(const Named<T> (&table)[N], const std::string& text, const std::string& option) {
    std::string known;
    for (const auto& n : table) {
        if (text == n.name) return n.value;
        known += std::string(known.empty() ? "" : ", ") + n.name;
    }
    throw UsageError(option + " is one of " + known + ", not '" + text + "'");
}

// Compares without regard to case. The arguments are copies because they are changed in place, and
// the cast to unsigned char is needed since toupper is undefined for negative values.
bool same_text(std::string a, std::string b) {
    for (auto* s : {&a, &b}) {
        for (char& c : *s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return a == b;
}

std::string chip_kinds() {
    std::string known;
    for (const auto& t : board::chip_table()) known += std::string(known.empty() ? "" : ", ") + chip_id(t);
    return known;
}

// "2:kill" and the like: the fields of a value, split at the colons.
std::vector<std::string> fields(const std::string& text, size_t count, const std::string& option,
                                const std::string& form) {
    std::vector<std::string> parts;
    size_t from = 0;
    // Empty fields are kept: "2:kill" gives "2" and "kill", while "2:" gives "2" and an empty
    // string. The count then passes and the caller has to refuse the empty field.
    for (size_t colon; (colon = text.find(':', from)) != std::string::npos; from = colon + 1) {
        parts.push_back(text.substr(from, colon - from));
    }
    parts.push_back(text.substr(from));
    if (parts.size() != count) throw UsageError(option + " wants " + form + ", not '" + text + "'");
    return parts;
}

// "flash.bin:500:io": the 500th write of the run into flash.bin fails.
FolderFault folder_fault(const std::string& text) {
    const std::string option = "--board-write-fails";
    // Two colons select the form with a reason. Any other number expects two fields, so a text
    // with no colon or with three is refused by fields() with both forms in the message.
    std::vector<std::string> f = fields(text, std::count(text.begin(), text.end(), ':') == 2 ? 3 : 2, option,
                                        "FILE:NTH or FILE:NTH:REASON");
    FolderFault fault;
    fault.file = f[0];
    if (std::find(std::begin(folder_files), std::end(folder_files), f[0]) == std::end(folder_files)) {
        throw UsageError(option + " names flash.bin, state, cmos.bin, old-image.bin or new-image.bin, not '" + f[0] + "'");
    }
    fault.nth = static_cast<int>(number(f[1], 1'000'000, option));
    if (fault.nth == 0) throw UsageError(option + " counts from 1, not '" + f[1] + "'");
    // "state:3" fails the third write with EIO, and "state:3:space" fails it with ENOSPC.
    fault.error = f.size() == 3 ? named(write_errors, f[2], option) : EIO;
    return fault;
}

// The parser's refusals most met, in our words: "--chip needs a KIND after
// it" for "--chip: 1 required KIND missing".
std::string own_words(const CLI::App& app, const CLI::ParseError& e) {
    const std::string what = e.what();
    const std::string unexpected = "The following argument was not expected: ";
    const std::string unexpected_many = "The following arguments were not expected: ";
    // The parser's words for one and for several stray arguments differ, so both openings are
    // tried. What follows is quoted as an option if it begins with a dash, else as a loose word.
    for (const std::string& head : {unexpected, unexpected_many}) {
        if (what.rfind(head, 0) == 0) {
            const std::string word = what.substr(head.size());
            return (word.rfind("-", 0) == 0 ? word + " is not an option" : "'" + word + "' belongs to no option");
        }
    }
    // The parser's messages about an option begin with its name, which ends at a colon or a blank.
    // For "--chip: 1 required KIND missing" the name is "--chip", and the lookup gives the option
    // whose type name is KIND.
    const size_t end = what.find_first_of(": ");
    const CLI::Option* option = app.get_option_no_throw(what.substr(0, end));
    // A message that does not begin with a known option is passed on as the parser wrote it, as is
    // one that matches neither form below. These matches depend on CLI11's wording; if that
    // changes, the user sees the parser's own text.
    if (option == nullptr) return what;
    const std::string name = what.substr(0, end);
    if (what.find(" required ") != std::string::npos && what.find(" missing") != std::string::npos) {
        return name + " needs a " + option->get_type_name() + " after it";
    }
    if (what == name + " is required") {
        return name + " " + option->get_type_name() + " is needed: " + option->get_description();
    }
    return what;
}

// Returns false when help was asked for and printed, so the caller stops without an error.
// CallForHelp derives from ParseError, so its handler has to come first; otherwise a request for
// help would be reported as a usage error.
bool parse_with(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return false;
    } catch (const CLI::ParseError& e) {
        throw UsageError(own_words(app, e));
    }
    return true;
}

// A row holds a pointer to the caller's variable, either a bool for a flag or a string for an
// option with a value. The parser writes through it, so that variable has to outlive the parse.
void add_row(CLI::App& app, const OptionRow& row) {
    if (bool* const* on = std::get_if<bool*>(&row.into)) {
        app.add_flag(row.name, **on, row.help);
        return;
    }
    CLI::Option* option = app.add_option(row.name, *std::get<std::string*>(row.into), row.help);
    // own_words puts this name into its messages, as in "--chip needs a KIND after it".
    option->type_name(row.type_name);
    if (row.required) option->required();
    // Shows the string's present value as the default in the help, so the caller sets it before
    // the parse.
    if (row.shows_default) option->capture_default_str();
}

}  // namespace

bool parse_command_line(const CommandLine& line, int argc, char** argv) {
    CLI::App app(line.description, line.program);
    for (const OptionRow& row : line.rows) add_row(app, row);
    if (!line.footer.empty()) app.footer(line.footer);
    return parse_with(app, argc, argv);
}

// Only the presence of the two environment variables counts, not their content: one set to an
// empty string still has its effect. The takeover is on unless its variable exists, and every_pass
// is off unless its own does.
ProcessorConfig processor_config(bool strict) {
    ProcessorConfig p;
    p.strict = strict;
    p.takeover = std::getenv("T29BOARD_PLAIN_UNICORN") == nullptr;
    p.every_pass = std::getenv("T29BOARD_EVERY_PASS") != nullptr;
    return p;
}

// Gives the two ID bytes as hex, as in "1F:D5", or the word "unknown" for the kind that stands for
// no listed part. chip_kind accepts the same texts, so what the help lists can be typed back.
std::string chip_id(const board::ChipTraits& t) {
    char id[8];
    std::snprintf(id, sizeof id, "%02X:%02X", t.manufacturer, t.device);
    return t.kind == board::ChipKind::unknown ? "unknown" : id;
}

board::ChipKind chip_kind(const std::string& text) {
    std::string known;
    for (const auto& t : board::chip_table()) {
        // Either the ID or the part's name will do, in upper or lower case: "1f:d5" finds the same
        // entry as "1F:D5".
        if (same_text(text, chip_id(t)) || same_text(text, t.part)) return t.kind;
        known += std::string(known.empty() ? "" : ", ") + chip_id(t) + " (" + t.part + ")";
    }
    throw UsageError("--chip is one of " + known + ", not '" + text + "'");
}

// The build puts each host program in a folder of <build>, and the program
// in <build>.
std::filesystem::path default_com() {
    // For a program at <build>/host/t29board, the first parent_path gives <build>/host and the
    // second gives <build>. Where the link cannot be read, the plain name is left, which is looked
    // up in the current folder.
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "T29FLASH.COM";
    return self.parent_path().parent_path() / "T29FLASH.COM";
}

namespace {

// The faults' options as the command line gives them: each value given,
// or whether a flag was.
struct FaultGiven {
    // Both pointers lead into the fault registry, which therefore has to outlive the list.
    const board::FaultDecl* fault;
    const board::FaultOption* option;
    std::vector<std::string> values;
    bool flag = false;
};

// Works in two rounds. The first builds the whole list, and only then does the second hand the
// parser the addresses of its elements, since a push_back in between could move them. Returning
// the vector keeps its elements where they are, so the addresses still hold when the caller
// parses.
std::vector<FaultGiven> fault_options(CLI::App& app, const board::FaultRegistry& registry) {
    std::vector<FaultGiven> given;
    for (const board::FaultDecl& f : registry) {
        for (const board::FaultOption& o : f.options) given.push_back({&f, &o, {}});
    }
    // Filled in place by the parser: `given` is not resized from here on.
    for (FaultGiven& g : given) {
        const std::string help = board::help_text(*g.fault, *g.option);
        // An option without values is a flag. Others take one value at each mention, and TakeAll
        // gathers the values of repeated mentions, so that apply_faults can count them and not the
        // parser.
        if (g.option->values.empty()) {
            app.add_flag(g.option->name, g.flag, help);
        } else {
            app.add_option(g.option->name, g.values, help)
                ->type_name(board::value_form(*g.option))
                ->allow_extra_args(false)
                ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        }
    }
    return given;
}

// Runs after the parse and goes through the faults in registry order, not in the order of the
// command line. The values of one repeatable option keep the order in which they were given. A
// fault that was not given has no flag and no values and leaves the config alone.
void apply_faults(const std::vector<FaultGiven>& given, board::Config& config) {
    for (const FaultGiven& g : given) {
        if (g.flag) g.option->apply({}, config);
        if (g.values.size() > 1 && !g.fault->repeatable) {
            throw UsageError(g.option->name + " is given once, not " + std::to_string(g.values.size()) + " times");
        }
        for (const std::string& text : g.values) {
            try {
                // BadValue is the board's own exception. It becomes a UsageError here so that
                // callers meet one type for a bad command line.
                g.option->apply(board::parse_values(*g.option, text), config);
            } catch (const board::BadValue& e) {
                throw UsageError(e.what());
            }
        }
    }
}

}  // namespace

// The usual entry, with the board's own fault registry. The overload below takes another registry
// from its caller.
std::optional<Options> parse_options(int argc, char** argv, const std::filesystem::path& default_com) {
    return parse_options(argc, argv, default_com, board::fault_registry());
}

std::optional<Options> parse_options(int argc, char** argv, const std::filesystem::path& default_com,
                                     const board::FaultRegistry& faults) {
    Options o;
    // Set before the options are registered, because capture_default_str copies the present text
    // into the help.
    std::string com = default_com.string();
    std::string board_dir = BoardFolder::default_path().string();
    std::string flash_image, script_file, keys, memory_end, start_mode;
    bool monochrome = false;
    std::string chip, bridge, reserved;
    board::FlashConfig& flash = o.config.flash;

    CLI::App app("Runs T29FLASH.COM on the virtual Triton board: in the terminal, or from a key script.", "t29board");
    app.add_option("--com", com, "the program to run")->capture_default_str()->type_name("FILE");
    app.add_option("--board", board_dir, "the board's folder: flash, CMOS and DOS drive, kept between runs")
        ->capture_default_str()
        ->type_name("DIR");
    app.add_option("--flash-image", flash_image, "a 128 KB image that replaces the board's flash before the run")
        ->type_name("FILE");
    auto* script_opt =
        app.add_option("--script", script_file,
                       "run from the key script in FILE, printing every screen at which the program waits")
            ->type_name("FILE");
    auto* keys_opt = app.add_option("--keys", keys, "run from the key script given here")->type_name("SCRIPT");
    // The parser itself refuses a command line that gives both, so nothing below has to choose
    // between a script file and a script text.
    script_opt->excludes(keys_opt);
    app.add_flag("--attributes", o.attributes, "with a script: print the attribute rows under each screen");
    std::string trace_file;
    app.add_option("--trace", trace_file, "write what reached the bus (ports, flash, BIOS and DOS calls) to FILE")
        ->type_name("FILE");
    std::string trace_kinds;
    app.add_option("--trace-kinds", trace_kinds,
                   "with --trace: only events of these kinds, comma-separated: in, out, flash-read, flash-write, int")
        ->type_name("LIST");
    std::string png_dir;
    std::string png_font = default_console_font;
    app.add_option("--png", png_dir,
                   "write each screen at which the program waits to DIR as wait-NN.png, the screen once a "
                   "programming pass has begun as programming.png, and the last one as end.png")
        ->type_name("DIR");
    app.add_option("--png-font", png_font, "the PSF console font of the pictures")
        ->capture_default_str()
        ->type_name("FILE");
    app.add_flag("--monochrome", monochrome, "a monochrome display (equipment bits 4 and 5 set, mode 7)");
    app.add_option("--start-mode", start_mode, "the video mode DOS leaves (default 3, or 7 on monochrome)")
        ->type_name("MODE");
    app.add_option("--memory-end", memory_end,
                   "PSP word 2, the paragraph past the program's memory block (default 0xA000)")
        ->type_name("PARAGRAPH");
    bool strict = false, version = false;
    app.add_flag("--version", version, "the emulator it runs on, and whether its code-write check is taken over");
    app.add_flag("--strict", strict,
                 "a processor as strict as a real one: segment limits per register and the A20 wrap, at a cost in "
                 "speed");
    app.add_flag("--protected-mode", o.config.protected_mode, "a memory manager holds the processor in V86 mode");
    app.add_option("--chip", chip, "the flash part: " + chip_kinds() + " (default 1F:D5)")->type_name("KIND");
    app.add_flag("--fast-write", flash.fast_write_cycle, "50 us write cycles instead of the part's own");
    std::vector<std::string> readings;
    app.add_option("--flash-reading", readings,
                   "CHOICE=VALUE, repeatable: how the part reads a place where its sheets are silent (docs/board.md "
                   "lists them; * the default): " + board::reading_choices_summary())
        ->type_name("CHOICE=VALUE");
    app.add_option("--bridge", bridge, "what answers at PCI 0:7.0: triton, other or none")->type_name("KIND");
    app.add_option("--config-address-reserved", reserved, "reserved CONFIG_ADDRESS bits that read back as set")
        ->type_name("MASK");
    const std::vector<FaultGiven> given = fault_options(app, faults);
    // Numbers are taken as text so that number() judges them and words the refusal, and so that an
    // empty string can mean "not given" where there is no default.
    std::string redraw_ms = "30", end_at_page;
    app.add_option("--redraw-ms", redraw_ms,
                   "in the terminal, redraw the board every MS ms while the program works; 0: only when it waits "
                   "for a key")
        ->capture_default_str()
        ->type_name("MS");
    app.add_option("--end-at-page", end_at_page,
                   "N:f10 or N:kill: end the run when the part commits its Nth page write of the run, as F10 does "
                   "or as a power loss does (t29board sends itself SIGKILL)")
        ->type_name("N:HOW");
    std::string folder_fault_text;
    app.add_option("--board-write-fails", folder_fault_text,
                   "FILE:NTH[:REASON]: the NTH write of the run into FILE of the board folder (flash.bin, state, "
                   "cmos.bin, old-image.bin, new-image.bin) fails, for REASON space, quota or io (the default)")
        ->type_name("FILE:NTH");
    app.footer(key_script_help() + "\nThe run ends at any time with " + Terminal::stop_keys_text +
               " in the terminal.\n\n" + exit_status_table());

    if (!parse_with(app, argc, argv)) return std::nullopt;
    o.processor = processor_config(strict);
    // Answered before the other values are checked, so --version works beside a value that would
    // be refused. The processor settings come first because the description is made from them.
    if (version) {
        std::cout << "t29board on " << engine_description(o.processor) << "\n";
        return std::nullopt;
    }

    o.com = com;
    o.board_dir = board_dir;
    if (!flash_image.empty()) o.flash_image = flash_image;
    if (!script_file.empty()) o.script_file = script_file;
    if (!trace_file.empty()) o.trace_file = trace_file;
    if (!trace_kinds.empty()) o.trace_kinds = trace_kind_mask(trace_kinds);
    if (!png_dir.empty()) o.png_dir = png_dir;
    o.png_font = png_font;
    // Asks whether the option was given, not whether its text is empty, so an empty key script
    // still counts as a script. The file names above treat an empty text as not given.
    if (*keys_opt) o.keys = keys;
    o.redraw_ms = static_cast<int>(number(redraw_ms, 60'000, "--redraw-ms"));
    if (!end_at_page.empty()) {
        // "2:kill" gives page write 2 and true, and "2:f10" gives 2 and false. The word is checked
        // first, so after that anything but "kill" can only be "f10".
        const auto f = fields(end_at_page, 2, "--end-at-page", "N:f10 or N:kill");
        if (f[1] != "f10" && f[1] != "kill")
            throw UsageError("--end-at-page ends a run by f10 or kill, not '" + f[1] + "'");
        o.end_at_page = Options::EndAtPage{static_cast<int>(number(f[0], 1'000'000, "--end-at-page")), f[1] == "kill"};
    }
    if (!folder_fault_text.empty()) o.folder_fault = folder_fault(folder_fault_text);
    o.config.monochrome = monochrome;
    // The display decides the default, so this has to come before --start-mode is read, which may
    // then replace it.
    o.config.start_mode = monochrome ? 7 : 3;
    if (!start_mode.empty()) {
        // The board's display is a text one: the modes DOS may leave on it.
        const uint32_t mode = number(start_mode, 0xFF, "--start-mode");
        // A monochrome display takes mode 7 alone and a colour one 0 to 3, so "--start-mode 7"
        // without --monochrome is refused. With the range held this small, the cast to a byte
        // below loses nothing.
        if (monochrome ? mode != 7 : mode > 3) {
            throw UsageError(std::string("--start-mode is a text mode of the display: ") +
                             (monochrome ? "7 on a monochrome one" : "0, 1, 2 or 3 on a colour one") + ", not '" +
                             start_mode + "'");
        }
        o.config.start_mode = static_cast<uint8_t>(mode);
    }
    if (!memory_end.empty()) {
        o.config.layout.memory_end = static_cast<uint16_t>(number(memory_end, 0xFFFF, "--memory-end"));
    }
    if (!chip.empty()) flash.kind = chip_kind(chip);
    for (const std::string& r : readings) {
        try {
            // Choices are applied in the order given, one at a time. The refusal gets the option's
            // name put in front, since the exception's text comes from the board's code.
            board::choose_reading(flash.readings, r);
        } catch (const std::invalid_argument& e) {
            throw UsageError("--flash-reading " + std::string(e.what()));
        }
    }
    if (!bridge.empty()) o.config.bridge = named(bridges, bridge, "--bridge");
    if (!reserved.empty()) o.config.config_address_reserved = number(reserved, 0xFFFFFFFF, "--config-address-reserved");
    // Comes last, when the plain options have filled the config: where a fault sets a field that
    // an option also set, the fault's value stands.
    apply_faults(given, o.config);
    return o;
}

}  // namespace runner
