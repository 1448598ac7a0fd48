/*
 * Holds one table of the faults that can be injected into the board, and derives parsing, error
 * messages, help and documentation from it. An option's text is split at colons, each part is
 * checked against the declaration at the same position, and the resulting values go in that order
 * to the option's function, which writes them into a Config. Ranges and words are declared once,
 * so what the parser accepts and what the messages and the Markdown table say stay in step. The
 * table is built on first use and is constant afterwards.
 */
#include "host/board/fault_registry.h"

#include <cstdio>
#include <limits>

#include "host/board/devices/flash_chip.h"

namespace board {
namespace {

using V = std::vector<Value>;
using K = ValueKind;

// These upper limits are inclusive, as parse_number refuses only what is greater than its maximum;
// hence the - 1 on a size or a page count.
constexpr uint64_t last_offset = FlashChip::size - 1;
constexpr uint64_t last_page = FlashChip::page_count - 1;
constexpr uint64_t most_passes = 1000;
constexpr uint64_t most_ms = 3'600'000;                            // an hour
// The limit is tied to int because count() narrows the parsed number to int; a higher one would
// let the cast change the value.
constexpr uint64_t most_cycles = std::numeric_limits<int>::max();  // any cycle of any run
constexpr uint64_t most_calls = 1'000'000;

// `every` pass, where the fault may strike each one.
int pass_of(const Value& v) { return v.word == 0 ? every_pass : static_cast<int>(v.number); }
// The narrowing loses nothing as long as the value's declaration has a high of at most 0xFF, as
// mask(), stuck_value() and dos_function() do.
uint8_t byte(const Value& v) { return static_cast<uint8_t>(v.number); }
uint32_t u32(const Value& v) { return static_cast<uint32_t>(v.number); }
int count(const Value& v) { return static_cast<int>(v.number); }

// Passes count from 1, so 0 is refused. "every" has to stay the first word, because pass_of
// recognises it by word index 0.
ValueDecl pass(bool every) {
    return {K::pass, "PASS", 1, most_passes, every ? std::vector<std::string>{"every"} : std::vector<std::string>{}};
}
ValueDecl page() { return {K::page, "PAGE", 0, last_page}; }
ValueDecl offset() { return {K::offset, "OFFSET", 0, last_offset}; }
ValueDecl mask() { return {K::mask, "MASK", 0, 0xFF}; }
ValueDecl stuck_value() { return {K::stuck_value, "VALUE", 0, 0xFF}; }
ValueDecl dos_function() { return {K::dos_function, "FUNCTION", 0, 0xFF}; }
ValueDecl dos_nth() { return {K::dos_nth, "NTH", 0, most_calls}; }

// Expects the function number first and the call count second, the order in which the options
// using it list dos_function() and dos_nth().
CallPick call_pick(const V& v) { return {byte(v[0]), count(v[1])}; }

// Each lambda picks its values by position, so reordering an option's value list means changing
// the indexes in its lambda too. Lambdas that push_back add one more fault each time they are
// applied, and their entries are the repeatable ones; the others assign, so a second application
// replaces the first. The KbcStuck cast uses the index of the matched word as the enumerator's
// value, which makes the order of never, always and after-command significant.
FaultRegistry make_registry() {
    return {
        {"wrong programming passes",
         {{"--flash-failing-passes",
           {{K::passes, "N", 0, most_passes}},
           "the first N programming passes come out wrong...",
           [](const V& v, Config& c) { c.flash.faults.failing_passes = count(v[0]); }},
          {"--flash-corrupt-offset",
           {offset()},
           "...at this offset of the part",
           [](const V& v, Config& c) { c.flash.faults.corrupt_offset = u32(v[0]); }}},
         Strikes::write_cycle,
         upload,
         false,
         300},
        {"endless write cycle",
         {{"--flash-endless-write",
           {},
           "a write cycle never ends",
           [](const V&, Config& c) { c.flash.faults.endless_write_cycle = true; }}},
         Strikes::write_cycle,
         every_operation,
         false,
         40,
         false,
         false,
         true},
        {"stuck bits",
         {{"--flash-stuck",
           {offset(), mask(), stuck_value()},
           "bits of MASK at OFFSET always read as in VALUE",
           [](const V& v, Config& c) {
               // For 0x100:0x0F:0x05 this stores offset 0x100, mask 0x0F and value 0x05: the low
               // four bits there read as 0101, and the mask leaves out the upper four.
               c.flash.faults.stuck.push_back({u32(v[0]), byte(v[1]), byte(v[2])});
           }}},
         Strikes::flash_read,
         every_operation,
         true,
         200},
        // Start-up must leave such a part as it found it: identification may
        // write into it, and puts back what it changed.
        {"protection off",
         {{"--flash-unprotected",
           {},
           "the part's software data protection starts off",
           [](const V&, Config& c) { c.flash.protection_on = false; }}},
         Strikes::start_state,
         every_operation,
         false,
         150},
        {"hang",
         {{"--flash-hang-page",
           {pass(true), page()},
           "that page's write cycle never ends in programming pass PASS (from 1), or in every pass, until the next "
           "write",
           [](const V& v, Config& c) {
               // "3:12" gives pass 3 and page 12, while "every:12" stores every_pass in place of a
               // pass number.
               c.flash.faults.hangs.push_back({pass_of(v[0]), u32(v[1])});
           }}},
         Strikes::write_cycle,
         upload,
         true,
         60,
         false,
         false,
         true},
        {"slow page",
         {{"--flash-slow-page",
           {pass(true), page(), {K::extra_ms, "MS", 0, most_ms}},
           "that page's write cycle takes MS ms longer in pass PASS, or in every pass",
           [](const V& v, Config& c) {
               // The milliseconds fit in 32 bits because most_ms limits them to 3600000.
               c.flash.faults.slow_pages.push_back({pass_of(v[0]), u32(v[1]), u32(v[2])});
           }}},
         Strikes::write_cycle,
         upload,
         true,
         80,
         false,
         false,
         true},
        // Start-up must read none of the codes as the array.
        {"identification mode",
         {{"--flash-identification-mode",
           {},
           "the part starts in identification mode, as a program before left it",
           [](const V&, Config& c) { c.flash.identification_mode = true; }}},
         Strikes::start_state,
         every_operation,
         false,
         60},
        {"slow cycle",
         {{"--flash-slow-cycle",
           {{K::cycle, "N", 1, most_cycles}, {K::extra_ms, "MS", 0, most_ms, {"endless"}}},
           "the Nth write cycle since power-on (from 1) takes MS ms longer; N:endless: it never ends",
           [](const V& v, Config& c) {
               // "endless" is word 0 of the second value and comes with number 0, so 7:endless
               // stores {7, 0, true} and 7:250 stores {7, 250, false}. The flag has to be passed
               // on, since 0 ms is also a valid number.
               c.flash.faults.slow_cycles.push_back({count(v[0]), u32(v[1]), v[1].word == 0});
           }}},
         Strikes::write_cycle,
         every_operation,
         true,
         80,
         false,
         false,
         true},
        {"stuck in one pass",
         {{"--flash-stuck-pass",
           {pass(true), offset(), mask(), stuck_value()},
           "bits of MASK at OFFSET read as in VALUE during pass PASS only, or during every pass",
           [](const V& v, Config& c) {
               // The pass comes first here, which shifts offset, mask and value one index up from
               // their places in --flash-stuck.
               c.flash.faults.stuck_in_passes.push_back({pass_of(v[0]), u32(v[1]), byte(v[2]), byte(v[3])});
           }}},
         Strikes::flash_read,
         upload,
         true,
         60},
        {"write-protect jumper",
         {{"--write-protect-jumper",
           {},
           "writes never reach the part",
           [](const V&, Config& c) { c.flash.faults.write_protect_jumper = true; }}},
         Strikes::flash_write,
         every_operation,
         false,
         40,
         false,
         true},
        // The first flash access opens A20 through the 8042; one that never
        // takes the command leaves the gate closed, which the board refuses.
        {"stuck 8042",
         {{"--kbc-stuck",
           {{K::mode, "MODE", 0, 0, {"never", "always", "after-command"}}},
           "the 8042's input buffer stays full: never, always, after-command",
           [](const V& v, Config& c) { c.kbc_stuck = static_cast<KbcStuck>(v[0].word); }}},
         Strikes::keyboard_controller,
         every_operation,
         false,
         15,
         true,
         true},
        {"room on the drive",
         {{"--dos-free-bytes",
           {{K::drive_bytes, "BYTES", 0, 0xFFFFFFFF}},
           "room left on the DOS drive: a write past it comes back short",
           [](const V& v, Config& c) { c.dos.faults.free_bytes = v[0].number; }}},
         Strikes::dos_call,
         backup,
         false,
         250,
         false,
         true},
        {"failing read",
         {{"--dos-failing-read",
           {{K::dos_read, "N", 0, most_calls}},
           "the Nth DOS read fails with a read fault",
           [](const V& v, Config& c) { c.dos.faults.failing_read = count(v[0]); }}},
         Strikes::dos_call,
         verify | upload,
         false,
         150,
         false,
         true},
        {"short read",
         {{"--dos-short-read",
           {{K::dos_read, "N", 0, most_calls}},
           "the Nth DOS read delivers half of what was asked",
           [](const V& v, Config& c) { c.dos.faults.short_read = count(v[0]); }}},
         Strikes::dos_call,
         verify | upload,
         false,
         150,
         false,
         true},
        {"critical error",
         {{"--dos-critical-error",
           {dos_function(), dos_nth()},
           "that DOS call meets a critical error and calls the program's INT 24h",
           [](const V& v, Config& c) { c.dos.faults.critical_error = call_pick(v); }}},
         Strikes::dos_call,
         every_operation,
         false,
         250,
         false,
         true},
        {"Ctrl-C",
         {{"--dos-ctrl-c",
           {dos_function(), dos_nth()},
           "Ctrl-C is pressed during that DOS call (INT 23h)",
           [](const V& v, Config& c) { c.dos.faults.ctrl_c = call_pick(v); }}},
         Strikes::dos_call,
         every_operation,
         false,
         250,
         false,
         true},
    };
}

// Returns one part more than there are colons and keeps empty parts: "5::7" gives "5", "" and "7",
// and an empty text gives one empty part. A missing value therefore keeps its position and is
// refused by parse_value instead of moving the later ones forward.
std::vector<std::string> split_at_colons(const std::string& text) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t colon; (colon = text.find(':', from)) != std::string::npos; from = colon + 1) {
        parts.push_back(text.substr(from, colon - from));
    }
    parts.push_back(text.substr(from));
    return parts;
}

// Puts last_joint before the final word and commas between the earlier ones: three words with " or
// " read "never, always or after-command". A single word gets no joint, and an empty list gives an
// empty text.
std::string words_text(const std::vector<std::string>& words, const char* last_joint) {
    std::string text;
    for (size_t k = 0; k < words.size(); ++k) {
        text += (k == 0 ? "" : k + 1 == words.size() ? last_joint : ", ") + words[k];
    }
    return text;
}

// Offsets, masks, stuck values and DOS functions are shown in hexadecimal, the rest in decimal.
// The casts match the ll formats whatever type uint64_t is, and 64 bytes hold two 20-digit numbers
// with the text between them.
std::string range_text(const ValueDecl& d) {
    const bool hex = d.kind == K::offset || d.kind == K::mask || d.kind == K::stuck_value || d.kind == K::dos_function;
    char text[64];
    std::snprintf(text, sizeof text, hex ? "0x%llX to 0x%llX" : "%llu to %llu", static_cast<unsigned long long>(d.low),
                  static_cast<unsigned long long>(d.high));
    return text;
}

// A mode takes words only, so its 0 to 0 range is left out. Other kinds give the range and then
// their words, if they have some: the MS of --flash-slow-cycle reads "0 to 3600000, or endless".
std::string value_range(const ValueDecl& d) {
    if (d.kind == K::mode) return words_text(d.words, " or ");
    std::string text = range_text(d);
    if (!d.words.empty()) text += ", or " + words_text(d.words, " or ");
    return text;
}

// Words are tried first and must match exactly, including case. A word yields number 0 and its
// index; a number yields word -1, which is how later code tells the two apart.
Value parse_value(const FaultOption& option, const ValueDecl& d, const std::string& text) {
    for (size_t w = 0; w < d.words.size(); ++w) {
        if (text == d.words[w]) return {0, static_cast<int>(w)};
    }
    // parse_number checks the upper limit and the test below the lower one, so PASS 0 parses but
    // is then refused. A mode that matched no word never gets read as a number.
    const auto n = d.kind == K::mode ? std::nullopt : parse_number(text, d.high, d.kind == K::dos_function);
    if (!n || *n < d.low) {
        throw BadValue(option.name + " takes " + d.name + " from " + value_range(d) + ", not '" + text + "'");
    }
    return {*n, -1};
}

}  // namespace

// The local static is built once, on the first call, even if several threads make it together.
// Later calls return the same object, so references into it stay valid until static objects are
// destroyed at exit.
const FaultRegistry& fault_registry() {
    static const FaultRegistry registry = make_registry();
    return registry;
}

// Without hex the base follows the prefix: "31", "0x1F" and "037" all mean 31. A trailing h forces
// base 16, so "1Fh" is 31 as well, and with hex set a bare "40" is 64. An offset such as "100" is
// thus decimal unless it carries a prefix or the suffix. Bad text and values above max both give
// nullopt.
std::optional<uint64_t> parse_number(const std::string& text, uint64_t max, bool hex) {
    std::string t = text;
    int base = hex ? 16 : 0;
    if (!t.empty() && (t.back() == 'h' || t.back() == 'H')) {
        t.pop_back();
        base = 16;
    }
    // stoull would accept a sign or leading space, and would turn "-1" into the largest 64-bit
    // number. The empty check also covers a lone "h", whose suffix has just been removed, and
    // keeps t[0] meaningful.
    if (t.empty() || t[0] == '-' || t[0] == '+' || t[0] == ' ') return std::nullopt;
    size_t used = 0;
    unsigned long long v = 0;
    try {
        v = std::stoull(t, &used, base);
    } catch (const std::exception&) {
        // stoull throws both for text without digits and for a number beyond 64 bits; neither
        // reaches the caller as an exception.
        return std::nullopt;
    }
    // stoull stops quietly at the first character it cannot use, so "12x" is caught by the length.
    // So is "08": the leading 0 selects octal, and only that 0 is consumed.
    if (used != t.size() || v > max) return std::nullopt;
    return v;
}

// Throws BadValue when the number of parts is wrong or a part does not fit its declaration.
// Splitting yields at least one part, so an option declared without values cannot pass the size
// check; call this for options that take values.
std::vector<Value> parse_values(const FaultOption& option, const std::string& text) {
    const std::vector<std::string> parts = split_at_colons(text);
    if (parts.size() != option.values.size()) {
        throw BadValue(option.name + " wants " + value_form(option) + ", not '" + text + "'");
    }
    std::vector<Value> values;
    for (size_t k = 0; k < parts.size(); ++k) values.push_back(parse_value(option, option.values[k], parts[k]));
    return values;
}

// Writes values in a form parse_values reads back to the same values: offsets, masks and stuck
// values get a 0x prefix, and a DOS function is two bare hex digits, which parse_value reads as
// hexadecimal anyway. The values must be in the option's order and no more than it declares, as
// both lists are indexed by k.
std::string value_text(const FaultOption& option, const std::vector<Value>& values) {
    std::string text;
    for (size_t k = 0; k < values.size(); ++k) {
        const ValueDecl& d = option.values[k];
        const Value& v = values[k];
        char number[32];
        const bool hex = d.kind == K::offset || d.kind == K::mask || d.kind == K::stuck_value;
        std::snprintf(number, sizeof number,
                      d.kind == K::dos_function ? "%02llX"
                      : hex                     ? "0x%llX"
                                                : "%llu",
                      static_cast<unsigned long long>(v.number));
        text += (k == 0 ? "" : ":") + (v.word >= 0 ? d.words[v.word] : std::string(number));
    }
    return text;
}

// Joins the value names in the order they are typed, such as PASS:PAGE; an option without values
// gives an empty text.
std::string value_form(const FaultOption& option) {
    std::string form;
    for (const ValueDecl& d : option.values) form += (form.empty() ? "" : ":") + d.name;
    return form;
}

// Repeatability belongs to the fault, so the remark is added to every option of a repeatable one.
std::string help_text(const FaultDecl& fault, const FaultOption& option) {
    std::string text = option.help;
    if (fault.repeatable) text += "; may be given more than once";
    return text;
}

const char* strikes_text(Strikes strikes) {
    switch (strikes) {
        case Strikes::flash_write: return "writes to the part";
        case Strikes::write_cycle: return "a write cycle";
        case Strikes::flash_read: return "reads of the part";
        case Strikes::dos_call: return "a DOS call";
        case Strikes::start_state: return "the part as found";
        case Strikes::keyboard_controller: return "the 8042";
    }
    // Reached only by a value that matches none of the cases above.
    return "";
}

// The operations are bits of one mask and are listed in a fixed order, so verify | upload gives
// "Verify, Upload". Passing a comma as the last joint keeps it a plain list.
std::string operations_text(unsigned operations) {
    std::vector<std::string> names;
    if (operations & backup) names.push_back("Backup");
    if (operations & verify) names.push_back("Verify");
    if (operations & upload) names.push_back("Upload");
    return words_text(names, ", ");
}

// Writes one row per option, so a fault with two options, such as "wrong programming passes",
// appears twice under the same name. Texts go in unescaped: a '|' in a name or help text would
// start a new cell.
std::string fault_table_markdown(const FaultRegistry& registry) {
    std::string table =
        "| fault | option | what it does | values | strikes | operations | more than once |\n"
        "|---|---|---|---|---|---|---|\n";
    for (const FaultDecl& f : registry) {
        for (const FaultOption& o : f.options) {
            std::string values;
            // Values are separated by semicolons because a range can itself contain a comma, as in
            // "PASS 1 to 1000, or every".
            for (const ValueDecl& d : o.values) values += (values.empty() ? "" : "; ") + d.name + " " + value_range(d);
            const std::string form = value_form(o);
            table += "| " + f.name + " | `" + o.name + (form.empty() ? "" : " " + form) + "` | " + o.help + " | " +
                     (values.empty() ? "-" : values) + " | " + strikes_text(f.strikes) + " | " +
                     operations_text(f.operations) + " | " + (f.repeatable ? "yes" : "no") + " |\n";
        }
    }
    return table;
}

}  // namespace board
