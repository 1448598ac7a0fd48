/*
 * Parses t29board's command line from one table, in which each option carries its help and the
 * function that applies its value. parse_options sets the defaults, turns the table and the fault
 * registry into parser rows, and lets the parser fill a Given for each. Only then are the settings
 * applied: flags first, then any question is answered, then the run's values, the board's values
 * and the faults. That order matters, as some setters read what earlier ones stored. Text that
 * cannot be used ends in a UsageError that names the option or the fault's value.
 */
#include "host/runner/t29board_options.h"

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <variant>
#include <vector>

#include "host/runner/command_line.h"
#include "host/runner/engine/outcome.h"
#include "host/runner/part_names.h"
#include "host/runner/processor_choice.h"
#include "host/runner/terminal/key_script.h"
#include "host/runner/terminal/screen_png.h"
#include "host/runner/terminal/terminal.h"

namespace runner {
namespace {

// The limit is inclusive, and callers choose it so that their narrowing casts lose nothing: 0xFF
// for a uint8_t, 1'000'000 for an int.
uint32_t number(const std::string& text, uint32_t max, const std::string& option) {
    const auto v = board::parse_number(text, max);
    if (!v) throw UsageError(option + " wants a number from 0 to " + std::to_string(max) + ", not '" + text + "'");
    return static_cast<uint32_t>(*v);
}

// "flash-write,int": the trace's kinds by name, bit (1 << kind) each.
uint32_t trace_kind_mask(const std::string& text) {
    uint32_t mask = 0;
    size_t from = 0;
    // With <= an empty name after a last comma is still looked up, so "int," is refused unless the
    // table has an empty name. For "flash-write,int" the comma is at 11, the second name runs from
    // 12 to 15, and from becomes 16, past the size, which ends the loop.
    while (from <= text.size()) {
        const size_t comma = std::min(text.find(',', from), text.size());
        const std::string_view name(text.data() + from, comma - from);
        const auto* at = std::find(std::begin(board::trace_kind_names), std::end(board::trace_kind_names), name);
        if (at == std::end(board::trace_kind_names)) {
            throw UsageError("--trace-kinds names the kinds in, out, flash-read, flash-write and int, not '" +
                             std::string(name) + "'");
        }
        // The bit is the name's place in trace_kind_names, so that array must stay in the order of
        // the kinds. A name given twice sets the same bit again.
        mask |= 1u << (at - std::begin(board::trace_kind_names));
        from = comma + 1;
    }
    return mask;
}

// A row of a table that maps a word of the command line to a value; named() searches it.
template <typename T>
struct Named {
    const char* name;
    T value;
};

constexpr Named<board::Bridge> bridges[] = {
    {"triton", board::Bridge::triton}, {"other", board::Bridge::other_device}, {"none", board::Bridge::none}};

// The reasons a folder write can be made to fail, each as the errno value that the fault carries.
constexpr Named<int> write_errors[] = {{"space", ENOSPC}, {"quota", EDQUOT}, {"io", EIO}};
constexpr const char* folder_files[] = {"flash.bin", "state", "cmos.bin", "old-image.bin", "new-image.bin"};

// The match is exact, case included. The names passed on the way are gathered, so when none
// matches the message lists the whole table in its order.
template <typename T, size_t N>
T named(const Named<T> (&table)[N], const std::string& text, const std::string& option) {
    std::string known;
    for (const auto& n : table) {
        if (text == n.name) return n.value;
        known += std::string(known.empty() ? "" : ", ") + n.name;
    }
    throw UsageError(option + " is one of " + known + ", not '" + text + "'");
}

// Builds the list of codes for --chip's help from the board's table, so a part added there appears
// in the help as well.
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
    // For "2:kill" the colon at 1 yields "2", from moves to 2, and the rest, "kill", is added
    // after the loop. Empty fields are kept, so ":kill" still counts as two and its empty number
    // is left to the caller to judge.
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
    // Exactly two colons ask for three fields; any other number asks for two. So "state" and
    // "state:1:io:x", with one and four fields, both fail here with the same message.
    std::vector<std::string> f =
        fields(text, std::count(text.begin(), text.end(), ':') == 2 ? 3 : 2, option, "FILE:NTH or FILE:NTH:REASON");
    FolderFault fault;
    fault.file = f[0];
    // The name is checked before the number, so a wrong file is what gets reported when both are
    // unusable.
    if (std::find(std::begin(folder_files), std::end(folder_files), f[0]) == std::end(folder_files)) {
        throw UsageError(option + " names flash.bin, state, cmos.bin, old-image.bin or new-image.bin, not '" + f[0] +
                         "'");
    }
    fault.nth = static_cast<int>(number(f[1], 1'000'000, option));
    // number() accepts 0, but the first write is number 1, so 0 is refused separately.
    if (fault.nth == 0) throw UsageError(option + " counts from 1, not '" + f[1] + "'");
    fault.error = f.size() == 3 ? named(write_errors, f[2], option) : EIO;
    return fault;
}

// "N:f10" or "N:kill".
Options::EndAtPage end_at_page(const std::string& text) {
    const auto f = fields(text, 2, "--end-at-page", "N:f10 or N:kill");
    // Checked before the number is parsed, so anything but the two words is refused first, and
    // below "not kill" can only mean f10.
    if (f[1] != "f10" && f[1] != "kill")
        throw UsageError("--end-at-page ends a run by f10 or kill, not '" + f[1] + "'");
    return {static_cast<int>(number(f[0], 1'000'000, "--end-at-page")), f[1] == "kill"};
}

// The board's display is a text one: the modes DOS may leave on it.
uint8_t start_mode(const std::string& text, bool monochrome) {
    const uint32_t mode = number(text, 0xFF, "--start-mode");
    // A monochrome display takes only mode 7, a colour one 0 to 3. So 7 without --monochrome is
    // refused, and so is 3 with it.
    if (monochrome ? mode != 7 : mode > 3) {
        throw UsageError(std::string("--start-mode is a text mode of the display: ") +
                         (monochrome ? "7 on a monochrome one" : "0, 1, 2 or 3 on a colour one") + ", not '" + text +
                         "'");
    }
    return static_cast<uint8_t>(mode);
}

// A file to read or write, or none when its value is empty, as when the
// option is not given.
template <std::optional<std::filesystem::path> Options::*field>
void path_if_any(const std::string& value, Options& o) {
    // The member to set is a template argument, not a captured value, so each use is a plain
    // function whose address fits SetsRun.
    if (!value.empty()) o.*field = value;
}

// One of t29board's own options: its name, the form of its value, its help
// and what it sets, in the run's options or the board's.
struct OptionDecl {
    // From the value given; each throws UsageError for one it cannot use.
    using SetsRun = void (*)(const std::string& value, Options&);
    using SetsBoard = void (*)(const std::string& value, board::Config&);
    // From whether the flag was given.
    using FlagSetsRun = void (*)(bool on, Options&);
    using FlagSetsBoard = void (*)(bool on, board::Config&);
    // A flag that asks a question, answered in place of a run.
    using Answers = void (*)(const Options&, std::ostream&);

    // Also the text that messages and the parser's rows use, so the dashes belong to it.
    std::string name;       // "--trace"
    std::string form = {};  // of a value: "FILE"
    std::string help;
    // The kind of function held decides both how the option is parsed and in which pass it is
    // applied. A lambda converts to the one alternative whose parameters it matches, so changing a
    // lambda's parameters can move its option to another pass.
    std::variant<SetsRun, SetsBoard, FlagSetsRun, FlagSetsBoard, Answers> sets;
    // The value the help names as the one it starts with; none: it names
    // none.
    std::string (*starts_as)(const Options&) = nullptr;
    // Its values are collected in Given::values rather than Given::value, and no starting value is
    // shown for it.
    bool repeatable = false;     // each value given is set in turn
    std::string excludes = {};   // an option it is never given with
    // Meant for one option of the table: the fault rows are added after each option that sets it,
    // so a second would add them twice.
    bool faults_follow = false;  // the faults' options come after it in the help

    // A question counts as a flag too: it takes no value, and the parser stores it in Given::on.
    bool flag() const { return !std::holds_alternative<SetsRun>(sets) && !std::holds_alternative<SetsBoard>(sets); }
};

// The order of the entries is the order of the help, and also the order in which options of the
// same kind are applied. Options that depend on each other must therefore be of kinds applied in
// different passes, or stand in the right order here.
std::vector<OptionDecl> make_table() {
    return {
        {.name = "--com",
         .form = "FILE",
         .help = "the program to run",
         .sets = [](const std::string& v, Options& o) { o.com = v; },
         .starts_as = [](const Options& o) { return o.com.string(); }},
        {.name = "--board",
         .form = "DIR",
         .help = "the board's folder: flash, CMOS and DOS drive, kept between runs",
         .sets = [](const std::string& v, Options& o) { o.board_dir = v; },
         .starts_as = [](const Options& o) { return o.board_dir.string(); }},
        {.name = "--flash-image",
         .form = "FILE",
         .help = "a 128 KB image that replaces the board's flash before the run",
         .sets = &path_if_any<&Options::flash_image>},
        {.name = "--script",
         .form = "FILE",
         .help = "run from the key script in FILE, printing every screen at which the program waits",
         .sets = &path_if_any<&Options::script_file>,
         .excludes = "--keys"},
        // Even an empty one: a run with no keys at all.
        {.name = "--keys",
         .form = "SCRIPT",
         .help = "run from the key script given here",
         .sets = [](const std::string& v, Options& o) { o.keys = v; }},
        {.name = "--attributes",
         .help = "with a script: print the attribute rows under each screen",
         .sets = [](bool on, Options& o) { o.attributes = on; }},
        {.name = "--trace",
         .form = "FILE",
         .help = "write what reached the bus (ports, flash, BIOS and DOS calls) to FILE",
         .sets = &path_if_any<&Options::trace_file>},
        {.name = "--trace-kinds",
         .form = "LIST",
         .help = "with --trace: only events of these kinds, comma-separated: in, out, flash-read, flash-write, int",
         .sets =
             [](const std::string& v, Options& o) {
                 // An empty list leaves the mask as it was, with every kind written, rather than
                 // asking for none.
                 if (!v.empty()) o.trace_kinds = trace_kind_mask(v);
             }},
        {.name = "--png",
         .form = "DIR",
         .help = "write each screen at which the program waits to DIR as wait-NN.png, the screen once a programming "
                 "pass has begun as programming.png, and the last one as end.png",
         .sets = &path_if_any<&Options::png_dir>},
        {.name = "--png-font",
         .form = "FILE",
         .help = "the PSF console font of the pictures",
         .sets = [](const std::string& v, Options& o) { o.png_font = v; },
         .starts_as = [](const Options& o) { return o.png_font.string(); }},
        {.name = "--monochrome",
         .help = "a monochrome display (equipment bits 4 and 5 set, mode 7)",
         .sets =
             [](bool on, board::Config& c) {
                 // Flag setters also run when the flag is absent, so this always fixes the start
                 // mode, 7 or 3, before a --start-mode value is looked at.
                 c.monochrome = on;
                 c.start_mode = on ? 7 : 3;
             }},
        {.name = "--start-mode",
         .form = "MODE",
         .help = "the video mode DOS leaves (default 3, or 7 on monochrome)",
         .sets =
             [](const std::string& v, board::Config& c) {
                 // Reads the display chosen by --monochrome. Flags are applied before values, so
                 // "--start-mode 7 --monochrome" works in either order on the command line.
                 if (!v.empty()) c.start_mode = start_mode(v, c.monochrome);
             }},
        {.name = "--memory-end",
         .form = "PARAGRAPH",
         .help = "PSP word 2, the paragraph past the program's memory block (default 0xA000)",
         .sets =
             [](const std::string& v, board::Config& c) {
                 // The limit of 0xFFFF makes the cast to 16 bits exact. An empty value keeps the
                 // layout's own default.
                 if (!v.empty()) c.layout.memory_end = static_cast<uint16_t>(number(v, 0xFFFF, "--memory-end"));
             }},
        {.name = "--version",
         .help = "the emulator it runs on, and whether its code-write check is taken over",
         .sets = [](const Options& o,
                    std::ostream& out) { out << "t29board on " << engine_description(o.processor) << "\n"; }},
        {.name = "--strict",
         .help =
             "a processor as strict as a real one: segment limits per register and the A20 wrap, at a cost in speed",
         .sets = [](bool on, Options& o) { o.processor = processor_config(on); }},
        {.name = "--protected-mode",
         .help = "a memory manager holds the processor in V86 mode",
         .sets = [](bool on, board::Config& c) { c.protected_mode = on; }},
        {.name = "--chip",
         .form = "KIND",
         .help = "the flash part: " + chip_kinds() + " (default 1F:D5)",
         .sets =
             [](const std::string& v, board::Config& c) {
                 // chip_kind accepts the codes or the part name; an empty value keeps the part the
                 // configuration starts with.
                 if (!v.empty()) c.flash.kind = chip_kind(v);
             }},
        {.name = "--fast-write",
         .help = "50 us write cycles instead of the part's own",
         .sets = [](bool on, board::Config& c) { c.flash.fast_write_cycle = on; }},
        // Unlike a fault's, it takes every word that follows it up to the
        // next option.
        {.name = "--flash-reading",
         .form = "CHOICE=VALUE",
         .help = "CHOICE=VALUE, repeatable: how the part reads a place where its sheets are silent (docs/board.md "
                 "lists them; * the default): " +
                 board::reading_choices_summary(),
         .sets =
             [](const std::string& v, board::Config& c) {
                 // The board reports a bad choice as std::invalid_argument. It is rethrown as
                 // UsageError with the option's name in front, so callers have one type to catch
                 // for a bad command line.
                 try {
                     board::choose_reading(c.flash.readings, v);
                 } catch (const std::invalid_argument& e) {
                     throw UsageError("--flash-reading " + std::string(e.what()));
                 }
             },
         .repeatable = true},
        {.name = "--bridge",
         .form = "KIND",
         .help = "what answers at PCI 0:7.0: triton, other or none",
         .sets =
             [](const std::string& v, board::Config& c) {
                 if (!v.empty()) c.bridge = named(bridges, v, "--bridge");
             }},
        {.name = "--config-address-reserved",
         .form = "MASK",
         .help = "reserved CONFIG_ADDRESS bits that read back as set",
         .sets =
             [](const std::string& v, board::Config& c) {
                 // The limit is the whole 32-bit range, so any mask that fits the register is
                 // taken.
                 if (!v.empty()) c.config_address_reserved = number(v, 0xFFFFFFFF, "--config-address-reserved");
             },
         .faults_follow = true},
        {.name = "--redraw-ms",
         .form = "MS",
         .help = "in the terminal, redraw the board every MS ms while the program works; 0: only when it waits for a "
                 "key",
         .sets = [](const std::string& v,
                    Options& o) { o.redraw_ms = static_cast<int>(number(v, 60'000, "--redraw-ms")); },
         .starts_as = [](const Options& o) { return std::to_string(o.redraw_ms); }},
        {.name = "--end-at-page",
         .form = "N:HOW",
         .help = "N:f10 or N:kill: end the run when the part commits its Nth page write of the run, as F10 does or as "
                 "a power loss does (t29board sends itself SIGKILL)",
         .sets =
             [](const std::string& v, Options& o) {
                 // Left empty, the option stays unset, and no page count ends the run.
                 if (!v.empty()) o.end_at_page = end_at_page(v);
             }},
        {.name = "--board-write-fails",
         .form = "FILE:NTH",
         .help = "FILE:NTH[:REASON]: the NTH write of the run into FILE of the board folder (flash.bin, state, "
                 "cmos.bin, old-image.bin, new-image.bin) fails, for REASON space, quota or io (the default)",
         .sets =
             [](const std::string& v, Options& o) {
                 if (!v.empty()) o.folder_fault = folder_fault(v);
             }},
    };
}

// Built at the first call and kept for the life of the process, so references to its entries stay
// valid.
const std::vector<OptionDecl>& option_table() {
    static const std::vector<OptionDecl> table = make_table();
    return table;
}

// What the command line gives an option of the table, or a fault's:
// filled in place by the parser.
struct Given {
    // Which of the first three members is filled depends on the option's row: value for a single
    // one, values for a repeatable one or a fault's, on for a flag.
    std::string value;
    std::vector<std::string> values;
    bool on = false;
    // Tells an option that was given from one left at its default, even where the value is empty:
    // --keys with an empty script still makes a scripted run.
    bool given = false;
};

// The row points into g, so g must stay at its address until the parser has run.
OptionRow row_of(const OptionDecl& d, Given& g, const Options& o) {
    OptionRow row{
        .name = d.name, .into = &g.on, .help = d.help, .type_name = d.form, .excludes = d.excludes, .given = &g.given};
    // A flag keeps the row's initial target, g.on; the kinds that take a value change the target
    // below.
    if (d.flag()) return row;
    if (d.repeatable) {
        row.into = &g.values;
        return row;
    }
    row.into = &g.value;
    if (d.starts_as != nullptr) {
        // The default is put where the parser writes, so the help can show it. If the option is
        // not given, this text is never applied, because set_values looks at given first.
        g.value = d.starts_as(o);
        row.shows_default = true;
    }
    return row;
}

// The faults' options as the command line gives them: each value given,
// or whether a flag was.
struct FaultGiven {
    // Both pointers refer into the registry, which must outlive this record.
    const board::FaultDecl* fault;
    const board::FaultOption* option;
    Given given;
};

std::vector<FaultGiven> faults_given(const board::FaultRegistry& registry) {
    std::vector<FaultGiven> given;
    for (const board::FaultDecl& f : registry) {
        // One record per option, not per fault, in the registry's order, which is later the order
        // in the help and of applying them.
        for (const board::FaultOption& o : f.options) given.push_back({&f, &o, {}});
    }
    return given;
}

// Takes the record by reference because the row keeps pointers to its members.
OptionRow row_of(FaultGiven& g) {
    OptionRow row{.name = g.option->name, .into = &g.given.on, .help = board::help_text(*g.fault, *g.option)};
    // A fault option that lists no values is a flag; one that does collects each word given, so
    // that apply_faults can count them.
    if (!g.option->values.empty()) {
        row.into = &g.given.values;
        row.type_name = board::value_form(*g.option);
        // Stops the option from taking the words that follow its value, unlike --flash-reading.
        row.one_word_each = true;
    }
    return row;
}

void apply_faults(const std::vector<FaultGiven>& given, board::Config& config) {
    for (const FaultGiven& g : given) {
        // A flag has no values to parse, so the fault is applied with an empty list.
        if (g.given.on) g.option->apply({}, config);
        // The parser accepts several values for any fault; the limit is kept here. Two values of a
        // fault that is not repeatable are refused before either is applied.
        if (g.given.values.size() > 1 && !g.fault->repeatable) {
            throw UsageError(g.option->name + " is given once, not " + std::to_string(g.given.values.size()) +
                             " times");
        }
        for (const std::string& text : g.given.values) {
            try {
                g.option->apply(board::parse_values(*g.option, text), config);
            } catch (const board::BadValue& e) {
                // The board's message is passed on as it stands, with no option name added.
                throw UsageError(e.what());
            }
        }
    }
}

// Each value given, in turn; a value not given sets nothing.
template <typename Sets, typename Into>
void set_values(const OptionDecl& d, const Given& g, Into& into) {
    // Null when the option is of another kind, so one pass over the whole table applies just the
    // options of the kind asked for.
    const Sets* sets = std::get_if<Sets>(&d.sets);
    if (sets == nullptr || !g.given) return;
    if (d.repeatable) {
        for (const std::string& v : g.values) (*sets)(v, into);
    } else {
        (*sets)(g.value, into);
    }
}

}  // namespace

// The usual entry: the same parse with the faults the board itself registers.
std::optional<Options> parse_options(int argc, char** argv, const std::filesystem::path& default_com) {
    return parse_options(argc, argv, default_com, board::fault_registry());
}

std::optional<Options> parse_options(int argc, char** argv, const std::filesystem::path& default_com,
                                     const board::FaultRegistry& faults) {
    // The defaults must be in place before the rows are made, since the starts_as functions read
    // them from here for the help.
    Options o;
    o.com = default_com;
    o.board_dir = BoardFolder::default_path();
    o.png_font = default_console_font;
    const std::vector<OptionDecl>& table = option_table();
    // Neither is resized from here on: the parser fills them in place.
    std::vector<Given> given(table.size());
    std::vector<FaultGiven> fault_given = faults_given(faults);

    CommandLine line{
        .description = "Runs T29FLASH.COM on the virtual Triton board: in the terminal, or from a key script.",
        .program = "t29board",
        .rows = {},
        .footer = key_script_help() + "\nThe run ends at any time with " + Terminal::stop_keys_text +
                  " in the terminal.\n\n" + exit_status_table()};
    for (size_t k = 0; k < table.size(); ++k) {
        line.rows.push_back(row_of(table[k], given[k], o));
        // The fault rows go right after the marked option, so the help shows them among the
        // board's options and not at its end.
        if (!table[k].faults_follow) continue;
        for (FaultGiven& g : fault_given) line.rows.push_back(row_of(g));
    }
    // False means the help was printed, and no setter has run yet. A UsageError from the parser
    // passes straight through to the caller.
    if (!parse_command_line(line, argc, argv)) return std::nullopt;

    // Flags cannot be refused, and a question is answered whatever the
    // values: those first. Then the values, the run's before the board's
    // and the faults last, so that of several unusable ones the first of
    // that order is named.
    for (size_t k = 0; k < table.size(); ++k) {
        if (const auto* sets = std::get_if<OptionDecl::FlagSetsRun>(&table[k].sets)) (*sets)(given[k].on, o);
        // Passes on whether the flag was given, false included, so a flag's setter must be right
        // for both.
        if (const auto* sets = std::get_if<OptionDecl::FlagSetsBoard>(&table[k].sets)) (*sets)(given[k].on, o.config);
    }
    for (size_t k = 0; k < table.size(); ++k) {
        const auto* answers = std::get_if<OptionDecl::Answers>(&table[k].sets);
        // Only the first question in the table's order is answered. --version describes
        // o.processor, which the --strict setter filled in the loop above.
        if (answers == nullptr || !given[k].on) continue;
        (*answers)(o, std::cout);
        return std::nullopt;
    }
    for (size_t k = 0; k < table.size(); ++k) set_values<OptionDecl::SetsRun>(table[k], given[k], o);
    // The board's setters see the flags already applied to o.config, which --start-mode relies on.
    for (size_t k = 0; k < table.size(); ++k) set_values<OptionDecl::SetsBoard>(table[k], given[k], o.config);
    // Last, so a fault acts on the finished configuration and can change what an ordinary option
    // set.
    apply_faults(fault_given, o.config);
    return o;
}

}  // namespace runner
