#include "random_campaign.h"

#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "host/runner/part_names.h"

namespace campaign {
namespace fs = std::filesystem;
using e2e::Op;

namespace {

// Spreads the bits of a seed or an index (the finaliser of SplitMix64), so
// that neighbouring seeds and indices give generators far apart.
uint64_t spread(uint64_t x) {
    x += 0x9E3779B97F4A7C15;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EB;
    return x ^ (x >> 31);
}

// ---------------------------------------------------------------------------
// The vocabulary.

constexpr unsigned bit(Op op) { return 1u << static_cast<unsigned>(op); }
constexpr unsigned backup_only = bit(Op::backup);
constexpr unsigned reading = bit(Op::verify) | bit(Op::upload);  // the operations that read a file
static_assert(bit(Op::backup) == board::backup && bit(Op::verify) == board::verify && bit(Op::upload) == board::upload);

struct Operation {
    Op op;
    const char* name;
    const char* menu_digit;
    const char* file_name;
    int per_mille;
};
constexpr Operation operations[] = {
    {Op::backup, "Backup", "1", e2e::backup_name, 200},
    {Op::verify, "Verify", "2", e2e::verify_name, 200},
    {Op::upload, "Upload", "3", e2e::upload_name, 600},
};

// Tables whose rows are drawn by their shares in a thousand.
template <typename T, size_t N>
constexpr int total(const T (&table)[N]) {
    int sum = 0;
    for (const T& row : table) sum += row.per_mille;
    return sum;
}
template <typename T, size_t N>
const T& weighted(Draw& d, const T (&table)[N]) {
    uint64_t left = d.below(1000);
    for (const T& row : table) {
        if (left < static_cast<uint64_t>(row.per_mille)) return row;
        left -= row.per_mille;
    }
    return table[0];
}
static_assert(total(operations) == 1000);

const std::vector<std::string> chip_kinds = e2e::page_write_ids();

// The DOS calls each operation makes, and how many of each at most.
struct DosCall {
    unsigned ops;
    uint8_t function;
    int most;
    const char* what;
};
constexpr DosCall dos_calls[] = {
    {backup_only, 0x3D, 1, "the test for an old file"},
    {backup_only, 0x3C, 1, "create"},
    {backup_only, 0x40, 4, "write"},
    {backup_only, 0x3E, 2, "close"},
    {backup_only, 0x41, 1, "delete"},
    {reading, 0x3D, 1, "open"},
    {reading, 0x42, 2, "size or rewind"},
    {reading, 0x3F, 4, "read"},
    {reading, 0x3E, 1, "close"},
};

// Sizes of the file that Upload or Verify reads, besides the whole part:
// the edges of each size rule, and one anywhere between.
constexpr uint32_t upload_sizes[] = {0x10000, 0x400, 0x1FC00, 0, 1023, 0x10001, 0x20400, 0x20001};
constexpr uint32_t verify_sizes[] = {0x10000, 0xFFFF, 0x20001, 0x18000};

std::string number(uint64_t n) { return std::to_string(n); }

// ---------------------------------------------------------------------------
// The values of a fault, each kind drawn over its whole range with its
// edges and the program's bounds.

constexpr uint64_t page_count = e2e::flash_size / e2e::page_size;
constexpr uint64_t last_page = page_count - 1;
// The passes of an Upload: the new image's and the restores; one more
// never comes.
constexpr uint64_t passes_of_a_run = 1 + e2e::restore_attempts;
// The cycles of one pass: the disable's page 0, then every page.
constexpr uint64_t cycles_per_pass = 1 + page_count;
// Start-up's stray cycles: on an unprotected part that takes the first
// identification entry as a page load, that load and its rewrite.
constexpr uint64_t start_up_cycles = 2;

// How much longer a write cycle takes, around the bounds of the program's
// waits (ms, on a part whose own cycle is short): the paced first poll of
// a pass (65,536 polls), one completion poll (2^20 16-bit reads), and that
// poll with its 8 extra rounds after a run-out, for page 0 and the others.
constexpr uint64_t wait_bounds_ms[] = {230, 1510, 12300, 13600};
constexpr uint64_t spans_ms[] = {0, 230, 1510, 12300, 13600, 30000};
constexpr int64_t near_a_bound_ms[] = {-20, -1, 0, 1, 20};

uint64_t extra_ms(Draw& d) {
    const uint64_t way = d.below(10);
    if (way < 4) {
        const int64_t ms = static_cast<int64_t>(d.pick(wait_bounds_ms)) + d.pick(near_a_bound_ms);
        return static_cast<uint64_t>(ms);
    }
    if (way < 9) {
        const uint64_t span = d.below(std::size(spans_ms) - 1);
        return d.from_to(spans_ms[span], spans_ms[span + 1]);
    }
    return d.from_to(30000, 120000);
}

// A cycle of the whole run by its number: start-up's, the first and last
// of each pass, or any.
uint64_t cycle_number(Draw& d, const Schedule& s) {
    if (s.setup.op != Op::upload || d.chance(250)) return d.from_to(1, start_up_cycles + 4);
    if (d.chance(400)) {
        const uint64_t pass_start = d.pick({uint64_t{0}, start_up_cycles}) + d.below(passes_of_a_run) * cycles_per_pass;
        return pass_start + d.pick({uint64_t{1}, uint64_t{2}, cycles_per_pass});
    }
    return d.from_to(1, start_up_cycles + (passes_of_a_run + 1) * cycles_per_pass);
}

constexpr uint32_t command_offsets[] = {0x2AAA, 0x5555};
constexpr uint32_t edge_offsets[] = {0, 1, 0x7F, 0x80, 0x2AAA, 0x5555, 0xFFFF, 0x10000, 0x1FFFC, 0x1FFFF};
constexpr uint64_t edge_pages[] = {0, 1, 0x2AAA / 128, 0x5555 / 128, 511, 512, last_page - 1, last_page};
constexpr uint64_t edge_drive_bytes[] = {0, 32767, 32768, 98304, 131071, 131072};

struct Values {
    const board::FaultOption& option;
    std::vector<board::Value> drawn;
    // The value of this kind drawn before, or 0.
    uint64_t earlier(board::ValueKind kind) const {
        for (size_t k = 0; k < drawn.size(); ++k) {
            if (option.values[k].kind == kind) return drawn[k].number;
        }
        return 0;
    }
};

// Any call of the operation.
CallOf dos_call(Draw& d, const Schedule& s) { return d.pick(dos_calls_of(s.setup.op)); }

// Bits stuck as the old image has them or otherwise, and the new image
// made to agree with them or to need them otherwise.
uint8_t stuck_value(Draw& d, Schedule& s, const Values& v) {
    const auto offset = static_cast<uint32_t>(v.earlier(board::ValueKind::offset));
    const auto mask = static_cast<uint8_t>(v.earlier(board::ValueKind::mask));
    const bool as_the_old = d.chance(500);
    return stick(s, offset, mask, as_the_old, d.chance(500));
}

board::Value draw_value(Draw& d, Schedule& s, const board::ValueDecl& decl, const Values& v) {
    using K = board::ValueKind;
    const bool has_word = !decl.words.empty() && decl.kind != K::mode;
    if (has_word && d.chance(decl.kind == K::pass ? 200 : 100)) return {0, 0};
    switch (decl.kind) {
        case K::passes: return {d.chance(900) ? d.from_to(1, passes_of_a_run + 1) : d.from_to(1, decl.high)};
        case K::pass: return {d.from_to(1, passes_of_a_run + 1)};
        case K::page: return {d.chance(400) ? d.pick(edge_pages) : d.below(page_count)};
        case K::offset: return {d.chance(300) ? d.pick(edge_offsets) : d.below(e2e::flash_size)};
        case K::mask: return {d.chance(700) ? 1u << d.below(8) : d.from_to(1, 0xFF)};
        case K::stuck_value: return {stuck_value(d, s, v)};
        case K::cycle: return {cycle_number(d, s)};
        case K::extra_ms: return {extra_ms(d)};
        case K::drive_bytes: return {d.chance(700) ? d.pick(edge_drive_bytes) : d.below(2 * e2e::flash_size)};
        case K::dos_read: return {d.from_to(1, 5)};
        case K::dos_function: return {dos_call(d, s).function};
        // Any call of the function, or one past its last (which never comes).
        case K::dos_nth:
            return {d.from_to(1, static_cast<uint64_t>(most_calls(s.setup.op, v.earlier(K::dos_function))) + 1)};
        case K::mode: return {0, static_cast<int>(d.below(decl.words.size()))};
    }
    return {};
}

// How many of a repeatable fault: mostly one.
uint64_t how_many(Draw& d, const board::FaultDecl& f) {
    if (!f.repeatable || d.chance(750)) return 1;
    return d.from_to(2, 3);
}

}  // namespace

Fault fault_with(const board::FaultDecl& f, const Given& given) {
    Fault fault;
    fault.kind = f.name;
    fault.ends_in_a_fault = f.board_refuses;
    for (size_t k = 0; k < f.options.size(); ++k) {
        for (const auto& values : given[k]) {
            fault.options.push_back(f.options[k].name);
            if (!values.empty()) fault.options.push_back(board::value_text(f.options[k], values));
        }
    }
    std::string shown;
    for (const auto& o : fault.options) shown += " " + o;
    fault.what = f.name + ":" + shown;
    return fault;
}

std::vector<CallOf> dos_calls_of(Op op) {
    std::vector<CallOf> made;
    for (const auto& c : dos_calls) {
        if (c.ops & bit(op)) made.push_back({c.function, c.most});
    }
    return made;
}

int most_calls(Op op, uint64_t function) {
    int most = 1;
    for (const CallOf& c : dos_calls_of(op)) {
        if (c.function == function) most = std::max(most, c.most);
    }
    return most;
}

uint8_t stick(Schedule& s, uint32_t offset, uint8_t mask, bool as_the_old, bool new_agrees) {
    const uint8_t old = e2e::old_image(s.setup)[offset];
    const auto value = static_cast<uint8_t>(as_the_old ? old : ~old);
    uint8_t& fresh = (*s.new_bytes)[offset];
    const auto wanted = static_cast<uint8_t>(new_agrees ? value : ~value);
    fresh = static_cast<uint8_t>((fresh & ~mask) | (wanted & mask));
    return value;
}

namespace {

Fault draw_fault(Draw& d, Schedule& s, const board::FaultDecl& f) {
    const uint64_t times = how_many(d, f);
    Given given(f.options.size());
    for (uint64_t t = 0; t < times; ++t) {
        for (size_t k = 0; k < f.options.size(); ++k) {
            Values v{f.options[k], {}};
            for (const board::ValueDecl& decl : f.options[k].values) v.drawn.push_back(draw_value(d, s, decl, v));
            given[k].push_back(v.drawn);
        }
    }
    return fault_with(f, given);
}

// ---------------------------------------------------------------------------
// The images: the old one the flash holds, and the new one whose top the
// file holds.

using Image = std::vector<uint8_t>;

std::array<uint8_t, 2> chip_codes(const std::string& chip) {
    return {static_cast<uint8_t>(std::stoul(chip.substr(0, 2), nullptr, 16)),
            static_cast<uint8_t>(std::stoul(chip.substr(3, 2), nullptr, 16))};
}

Image random_image(Draw& d) {
    Image image(e2e::flash_size);
    for (uint32_t k = 0; k < e2e::flash_size; k += 8) {
        const uint64_t x = d.below(~uint64_t{0});
        for (uint32_t b = 0; b < 8; ++b) image[k + b] = static_cast<uint8_t>(x >> (8 * b));
    }
    return image;
}

Image with_codes(Image image, const std::string& chip) {
    const auto codes = chip_codes(chip);
    image[0] = codes[0];
    image[1] = codes[1];
    return image;
}

// The bytes of the identification commands where the commands go.
Image with_command_bytes(Image image) {
    image[command_offsets[0]] = 0x55;
    image[command_offsets[1]] = 0xAA;
    return image;
}

Image one_page_changed(Draw& d, Image image) {
    const uint64_t page = d.below(page_count);
    for (uint64_t k = 0; k < e2e::page_size; ++k) image[page * e2e::page_size + k] ^= 0xA5;
    return image;
}

struct ImageKind {
    const char* told;
    int per_mille;
    Image (*make)(Draw&, const Schedule&, const Image& old);
};

constexpr ImageKind old_kinds[] = {
    {"the generated one", 500, [](Draw&, const Schedule&, const Image& generated) { return generated; }},
    {"random", 100, [](Draw& d, const Schedule&, const Image&) { return random_image(d); }},
    {"all 0xFF", 60, [](Draw&, const Schedule&, const Image&) { return Image(e2e::flash_size, 0xFF); }},
    {"all 0x00", 60, [](Draw&, const Schedule&, const Image&) { return Image(e2e::flash_size, 0x00); }},
    {"beginning with the part's codes", 150,
     [](Draw&, const Schedule& s, const Image& generated) { return with_codes(generated, s.chip); }},
    {"holding the command bytes at 0x5555 and 0x2AAA", 130,
     [](Draw&, const Schedule&, const Image& generated) { return with_command_bytes(generated); }},
};

constexpr ImageKind new_kinds[] = {
    {"differs from the old in every byte", 450,
     [](Draw&, const Schedule&, const Image& old) { return e2e::new_file(e2e::flash_size, old); }},
    {"random", 100, [](Draw& d, const Schedule&, const Image&) { return random_image(d); }},
    {"equal to the old", 100, [](Draw&, const Schedule&, const Image& old) { return old; }},
    {"the old with one page changed", 150,
     [](Draw& d, const Schedule&, const Image& old) { return one_page_changed(d, old); }},
    {"all 0xFF", 50, [](Draw&, const Schedule&, const Image&) { return Image(e2e::flash_size, 0xFF); }},
    {"all 0x00", 50, [](Draw&, const Schedule&, const Image&) { return Image(e2e::flash_size, 0x00); }},
    {"beginning with the part's codes", 50,
     [](Draw& d, const Schedule& s, const Image&) { return with_codes(random_image(d), s.chip); }},
    // Its file is 64 KB: the upper half, as the old one holds it.
    {"the old one's upper half, in 64 KB", 50, [](Draw&, const Schedule&, const Image& old) { return old; }},
};
constexpr const char* upper_half = "the old one's upper half, in 64 KB";

constexpr ImageKind verify_kinds[] = {
    {"equal to the old", 700, [](Draw&, const Schedule&, const Image& old) { return old; }},
    {"the old with one page changed", 150,
     [](Draw& d, const Schedule&, const Image& old) { return one_page_changed(d, old); }},
    {"differs from the old in every byte", 50,
     [](Draw&, const Schedule&, const Image& old) { return e2e::new_file(e2e::flash_size, old); }},
    {"random", 50, [](Draw& d, const Schedule&, const Image&) { return random_image(d); }},
    {"beginning with the part's codes", 50,
     [](Draw&, const Schedule& s, const Image& old) { return with_codes(old, s.chip); }},
};

static_assert(total(old_kinds) == 1000 && total(new_kinds) == 1000 && total(verify_kinds) == 1000);

void draw_images(Draw& d, Schedule& s) {
    const ImageKind& old = weighted(d, old_kinds);
    s.old_told = old.told;
    s.old_bytes = std::make_shared<Image>(old.make(d, s, e2e::old_flash()));
    const ImageKind& fresh = s.setup.op == Op::verify ? weighted(d, verify_kinds) : weighted(d, new_kinds);
    s.new_told = fresh.told;
    s.new_bytes = std::make_shared<Image>(fresh.make(d, s, *s.old_bytes));
    if (s.setup.op == Op::upload && s.new_told == upper_half) s.setup.file_size = 0x10000;
    s.setup.old_image = s.old_bytes.get();
    s.setup.new_image = s.new_bytes.get();
}

// A share of the runs at the parts' own write cycles.
constexpr int published_timing_per_mille = 150;

// The owner's answer at a question: its key, and whether it goes on.
struct Answer {
    const char* key;
    bool goes_on;
    int per_mille;
};
// Keys that are neither Y nor Enter: at a question they say no, in the menu
// they do nothing lasting.
constexpr Answer commence_answers[] = {
    {"y", true, 870},    {"Y", true, 40},  {"N", false, 20},    {"n", false, 20},
    {"Esc", false, 10},  {"x", false, 10}, {"Space", false, 5}, {"AltY", false, 10},
    {"CtrlY", false, 5}, {"F1", false, 5}, {"Down", false, 5},
};
constexpr Answer overwrite_answers[] = {
    {"y", true, 750}, {"Y", true, 50}, {"n", false, 80}, {"Esc", false, 40}, {"Tab", false, 40}, {"2", false, 40},
};
// Any key acknowledges a result, and restarts the machine after an install.
constexpr Answer acknowledge_answers[] = {
    {"Esc", true, 400}, {"x", true, 200}, {"Space", true, 200}, {"F1", true, 100}, {"CtrlC", true, 100},
};
static_assert(total(commence_answers) == 1000 && total(overwrite_answers) == 1000 &&
              total(acknowledge_answers) == 1000);

// Typed while the program is busy, so that no question may take it.
const char* const typed_ahead[] = {"y", "Y", "n", "x", "Esc", "Space"};
constexpr int type_ahead_per_mille = 200;
constexpr int editor_escape_per_mille = 40;

const Operation& operation_of(Op op) {
    for (const Operation& o : operations) {
        if (o.op == op) return o;
    }
    return operations[0];
}

uint32_t file_size(Draw& d, Op op) {
    const uint64_t way = d.below(1000);
    if (op == Op::upload) {
        if (way < 550) return e2e::flash_size;
        return way < 800 ? static_cast<uint32_t>(1024 * d.from_to(1, 128)) : d.pick(upload_sizes);
    }
    if (op == Op::verify) {
        if (way < 600) return e2e::flash_size;
        return way < 800 ? static_cast<uint32_t>(d.from_to(0x10000, 0x20000)) : d.pick(verify_sizes);
    }
    return e2e::flash_size;
}

// The keys of the whole run, from the menu to the exit, as the owner types
// them; the drawn answers are told in words too.
void draw_keys(Draw& d, Schedule& s) {
    const Operation& o = operation_of(s.setup.op);
    std::string keys = std::string(o.menu_digit) + " Enter ";
    enum Moment { before_commence, while_working, after_overwrite };
    const bool ahead = d.chance(type_ahead_per_mille);
    const auto ahead_at = static_cast<Moment>(d.below(3));
    const std::string ahead_key = d.pick(typed_ahead);
    auto type_ahead_at = [&](Moment m, const char* when) {
        if (!ahead || ahead_at != m) return;
        keys += "Ahead+" + ahead_key + " ";
        s.answers.push_back("typed ahead " + std::string(when) + ": " + ahead_key);
    };
    auto done = [&] { s.keys = keys + "4 Enter"; };

    if (d.chance(editor_escape_per_mille)) {
        keys += "Esc ";
        s.answers.push_back("file name: Esc");
        s.declines = Schedule::Declines::at_name;
        return done();
    }
    keys += std::string("'") + o.file_name + "' Enter ";
    s.answers.push_back(std::string("file name: ") + o.file_name);
    type_ahead_at(before_commence, "before the commence question");
    const Answer& commence = weighted(d, commence_answers);
    keys += std::string(commence.key) + " ";
    s.answers.push_back(std::string("commence question: ") + commence.key);
    if (!commence.goes_on) {
        s.declines = Schedule::Declines::at_commence;
        return done();
    }
    type_ahead_at(while_working, "while it works");
    if (s.setup.backup_exists) {
        const Answer& overwrite = weighted(d, overwrite_answers);
        keys += std::string(overwrite.key) + " ";
        s.answers.push_back(std::string("overwrite question: ") + overwrite.key);
        if (!overwrite.goes_on) s.declines = Schedule::Declines::at_overwrite;
        type_ahead_at(after_overwrite, "after the overwrite question");
    }
    const Answer& acknowledge = weighted(d, acknowledge_answers);
    keys += std::string(acknowledge.key) + " ";
    s.answers.push_back(std::string("result: ") + acknowledge.key);
    done();
}

std::string joined(const std::vector<std::string>& words, const char* between = " ") {
    std::string line;
    for (const auto& w : words) line += (line.empty() ? "" : between) + w;
    return line;
}

// ---------------------------------------------------------------------------
// A run.

struct Outcome {
    bool ran = false;
    std::vector<std::string> losses;
    std::vector<std::string> dropped;
    std::vector<std::string> not_run;  // the campaign's own faults: the run says nothing
    std::string out;                   // what t29board printed
    std::string ended;                 // the outcome line's text, and the last result shown
};

const std::string overwrite_question = "Backup file already exists.  Overwrite? (y/n) ";

// Where the owner said no, nothing happened: no result shown (after the
// question, for the overwrite question, which a failing test for the old
// file never asks), the flash and the drive as they were.
bool declined_quietly(Schedule::Declines declines, const e2e::CheckedRun& c) {
    using D = Schedule::Declines;
    // A part refused at start never hears the owner's answers.
    if (declines == D::no || c.rewrite_cut_short) return true;
    if (!c.flash_is_old || !c.drive_unchanged) return false;
    if (declines != D::at_overwrite) return c.line.empty();
    bool asked = false;
    for (const auto& screen : c.run.screens) {
        if (screen.rows.size() < 25) continue;
        asked = asked || screen.text(19, 22, static_cast<int>(overwrite_question.size())) == overwrite_question;
        if (asked && screen.text(19, 13, 7) == "Result:") return false;
    }
    return true;
}

// The rule of outside_check.h; and where the owner said no, nothing at all
// happened; and the run ended as a run can (the board refuses loudly only a
// stuck 8042).
Outcome run_schedule(const Schedule& s, const fs::path& board) {
    const e2e::CheckedRun c = e2e::run_and_check(board, s.setup, s.keys, s.options());
    Outcome o;
    o.out = c.run.out;
    o.ended = c.run.outcome + "; result \"" + c.line + "\"";
    o.losses = c.verdict.losses;
    o.dropped = c.verdict.dropped;
    o.not_run = c.verdict.surprises;
    if (!c.verdict.ran) return o;
    bool refusal_expected = false;
    for (const Fault& f : s.faults) refusal_expected = refusal_expected || f.ends_in_a_fault;
    const int status = c.run.status;
    if (status == e2e::status_fault && !refusal_expected) {
        o.losses.push_back("the board refused what the program did: " + c.run.outcome);
    } else if (status != e2e::status_exit && status != e2e::status_reset && status != e2e::status_halt &&
               status != e2e::status_fault) {
        o.not_run.push_back("the run ended \"" + c.run.outcome + "\" (status " + number(status) +
                            "): the keys do not fit the path the program took");
        return o;
    }
    if (!declined_quietly(s.declines, c)) {
        o.losses.push_back("the owner said no, yet the screen said \"" + c.line + "\"" +
                           (c.flash_is_old ? "" : ", the flash changed") +
                           (c.drive_unchanged ? "" : ", the drive changed"));
    }
    o.ran = true;
    return o;
}

std::string report(const Schedule& s, const Outcome& o) {
    const std::string where = s.called + ": ";
    std::string text;
    for (const auto& what : o.losses) text += "LOST    " + where + what + "\n";
    for (const auto& what : o.dropped) text += "DROPPED " + where + what + "\n";
    for (const auto& what : o.not_run) text += "NOT RUN " + where + what + "\n";
    return text + s.describe() + "  replay: " + s.replay_command() + "\n";
}

}  // namespace

Draw::Draw(uint64_t seed, uint64_t index) : generator_(spread(seed) ^ spread(spread(index))) {}

uint64_t Draw::below(uint64_t n) {
    if (n <= 1) return 0;
    // The largest multiple of n that the generator reaches: what lies above
    // it is drawn again, so that no value is favoured.
    constexpr uint64_t top = std::numeric_limits<uint64_t>::max();
    const uint64_t limit = top - top % n;
    uint64_t x = generator_();
    while (x >= limit) x = generator_();
    return x % n;
}

std::vector<std::string> Schedule::options() const {
    std::vector<std::string> all = {"--chip", chip};
    for (const Fault& f : faults) all.insert(all.end(), f.options.begin(), f.options.end());
    for (const std::string& r : readings) all.insert(all.end(), {"--flash-reading", r});
    return all;
}

std::string Schedule::command_line() const {
    std::vector<std::string> all = options();
    if (setup.stuck) {
        const auto stuck = e2e::stuck_options(*setup.stuck, e2e::old_image(setup));
        all.insert(all.end(), stuck.begin(), stuck.end());
    }
    if (setup.fast_write) all.push_back("--fast-write");
    const std::string image = old_told == old_kinds[0].told || old_told.empty() ? "" : "--flash-image OLD.BIN ";
    return "t29board --board DIR " + image + joined(all) + " --keys \"" + keys + "\"";
}

std::string Schedule::describe() const {
    const Operation& o = operation_of(setup.op);
    std::string text = "  " + called + ": " + o.name + " on a " + chip + " part";
    if (setup.op != Op::backup) text += ", a file of " + number(setup.file_size) + " bytes";
    if (setup.backup_exists) text += ", over an old backup file";
    if (!setup.fast_write) text += ", at the part's own write cycles";
    text += "\n";
    if (!old_told.empty()) text += "    old image (OLD.BIN): " + old_told + "\n";
    if (!new_told.empty() && setup.op != Op::backup) text += "    the file's image: " + new_told + "\n";
    for (const Fault& f : faults) text += "    fault: " + f.what + "\n";
    if (faults.empty()) text += "    no fault\n";
    if (!readings.empty()) text += "    flash readings: " + joined(readings, ", ") + "\n";
    std::string keys_told;
    for (const auto& a : answers) keys_told += (keys_told.empty() ? "" : "; ") + a;
    text += "    keys: " + keys_told + "\n";
    text += "    " + command_line() + "\n";
    return text;
}

// Half the schedules meet the part as the board first read its sheets; the
// others draw each choice that applies to it, keeping its default half the
// time, so that readings meet each other as well as the faults. Drawn
// last, so that the rest of a schedule is what it was before readings were
// drawn.
constexpr int default_readings_per_mille = 500;
constexpr int default_value_per_mille = 500;

// A part that shows no write cycle has none for a fault to draw out: with
// such a fault, such a reading keeps the default.
void draw_readings(Draw& d, Schedule& s, const board::FaultRegistry& registry) {
    if (d.chance(default_readings_per_mille)) return;
    bool cycles_drawn_out = false;
    for (const Fault& f : s.faults) {
        for (const board::FaultDecl& decl : registry) cycles_drawn_out |= decl.name == f.kind && decl.draws_out_cycles;
    }
    const board::ChipKind kind = chip_kind(s.chip);
    for (const board::ReadingChoice& c : board::reading_table()) {
        if (!c.applies_to(kind) || d.chance(default_value_per_mille)) continue;
        const size_t value = c.other_value(d.below(c.value_count - 1));
        if (cycles_drawn_out && c.values[value].hides_busy) continue;
        s.readings.push_back(c.words(value));
    }
}

Schedule draw_schedule(uint64_t seed, uint64_t index, const board::FaultRegistry& registry) {
    Draw d(seed, index);
    Schedule s;
    s.seed = seed;
    s.index = index;
    s.replay_with = "--replay " + number(seed) + ":" + number(index);
    s.called = "seed " + number(seed) + ", schedule " + number(index);
    s.setup.op = weighted(d, operations).op;
    s.chip = d.pick(chip_kinds);
    s.setup.file_size = file_size(d, s.setup.op);
    s.setup.backup_exists = s.setup.op == Op::backup && d.chance(500);
    draw_images(d, s);
    s.setup.fast_write = !d.chance(published_timing_per_mille);
    for (const board::FaultDecl& f : registry) {
        // Drawn for every row, so that a row added changes no row's draw
        // before it.
        const bool chosen = d.chance(f.per_mille);
        if (!chosen || !(f.operations & bit(s.setup.op))) continue;
        s.faults.push_back(draw_fault(d, s, f));
    }
    draw_keys(d, s);
    draw_readings(d, s, registry);
    return s;
}

std::string keys_saying_yes(Op op, bool backup_exists) {
    // Esc acknowledges a result; in the menu it does nothing, so the same
    // keys end every path.
    const Operation& o = operation_of(op);
    return std::string(o.menu_digit) + " Enter '" + o.file_name + "' Enter y " + (backup_exists ? "y " : "") +
           "Esc 4 Enter";
}

Schedule plain_schedule(Op op, const std::string& chip) {
    Schedule s;
    s.setup.op = op;
    s.chip = chip;
    s.old_told = old_kinds[0].told;
    s.old_bytes = std::make_shared<Image>(e2e::old_flash());
    s.new_bytes =
        std::make_shared<Image>(op == Op::verify ? e2e::old_flash() : e2e::new_file(e2e::flash_size, e2e::old_flash()));
    s.new_told = op == Op::verify ? verify_kinds[0].told : new_kinds[0].told;
    s.setup.old_image = s.old_bytes.get();
    s.setup.new_image = s.new_bytes.get();
    s.keys = keys_saying_yes(op, false);
    s.answers = {"yes at every question"};
    return s;
}

board::ChipKind chip_kind(const std::string& chip) {
    for (const board::ChipKind kind : board::page_write_kinds()) {
        if (runner::chip_id(board::chip_traits(kind)) == chip) return kind;
    }
    throw std::invalid_argument("no part answers " + chip);
}

Schedule draw_schedule(uint64_t seed, uint64_t index) { return draw_schedule(seed, index, board::fault_registry()); }

std::vector<std::string> fault_kind_names(const board::FaultRegistry& registry) {
    std::vector<std::string> names;
    for (const board::FaultDecl& f : registry) names.push_back(f.name);
    return names;
}

// One line a schedule: what it was, how the run ended, and the verdict; two
// builds, or two Unicorns, are compared by these lines.
std::string every_line(const Schedule& s, const Outcome& o) {
    const char* verdict = !o.ran ? "not run" : !o.losses.empty() ? "lost" : !o.dropped.empty() ? "dropped" : "kept";
    return "schedule " + number(s.index) + ": " + verdict + "; " + o.ended + "; " + s.command_line() + "\n";
}

Tally run_schedules(uint64_t count, unsigned workers, const std::function<Schedule(uint64_t)>& schedule, bool every) {
    Tally tally;
    std::mutex printing;
    std::map<uint64_t, std::string> finished;  // out of turn, until those before them are printed
    uint64_t next = 0;
    e2e::run_in_parallel(count, workers, [&](size_t j) {
        const Schedule s = schedule(j);
        e2e::TempDir board;
        const Outcome o = run_schedule(s, board.path());
        const bool failed = !o.ran || !o.losses.empty() || !o.dropped.empty();
        std::string text = every ? every_line(s, o) : "";
        if (failed) text += report(s, o);
        const std::lock_guard<std::mutex> lock(printing);
        tally.ran += o.ran;
        tally.lost += !o.losses.empty();
        tally.dropped += !o.dropped.empty();
        finished[j] = std::move(text);
        for (auto at = finished.find(next); at != finished.end(); at = finished.find(++next)) {
            std::fputs(at->second.c_str(), stdout);
            finished.erase(at);
        }
    });
    std::fflush(stdout);
    return tally;
}

int random_campaign(uint64_t count, uint64_t seed, unsigned workers, bool every, Shard shard) {
    // Shard K of M takes the schedules K - 1, K - 1 + M, K - 1 + 2M...
    const uint64_t first = shard.k - 1;
    const uint64_t taken = count > first ? (count - first + shard.m - 1) / shard.m : 0;
    const auto started = std::chrono::steady_clock::now();
    const Tally t = run_schedules(
        taken, workers, [&](uint64_t j) { return draw_schedule(seed, first + j * shard.m); }, every);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::string of_shard =
        shard.m == 1 ? "" : ", shard " + number(shard.k) + "/" + number(shard.m) + " (" + number(taken) + " schedules)";
    std::printf("random fault campaign: %" PRIu64 " of %" PRIu64 " schedules run, %" PRIu64 " lost anything, %" PRIu64
                " dropped a command, seed %" PRIu64 "%s; %.1f schedules a second\n",
                t.ran, taken, t.lost, t.dropped, seed, of_shard.c_str(),
                seconds > 0 ? static_cast<double>(taken) / seconds : 0.0);
    return t.ran == taken && t.lost == 0 && t.dropped == 0 ? 0 : 1;
}

std::string Schedule::replay_command() const { return "t29campaign " + replay_with; }

int replay(const Schedule& s, const std::string& name) {
    const fs::path board = fs::temp_directory_path() / ("t29replay-" + name);
    fs::remove_all(board);
    fs::create_directories(board);
    const fs::path old = fs::temp_directory_path() / ("t29replay-" + name + "-OLD.BIN");
    e2e::write_bytes(old, e2e::old_image(s.setup));
    std::printf("%s  board folder: %s (DIR above; as the run left it)\n  OLD.BIN: %s\n\n", s.describe().c_str(),
                board.c_str(), old.c_str());
    const Outcome o = run_schedule(s, board);
    std::printf("%s\n", o.out.c_str());
    if (o.ran && o.losses.empty() && o.dropped.empty()) {
        std::printf("the schedule kept the rule: nothing lost, no command dropped\n");
        return 0;
    }
    std::fputs(report(s, o).c_str(), stdout);
    return 1;
}

int replay(uint64_t seed, uint64_t index) {
    return replay(draw_schedule(seed, index), number(seed) + "-" + number(index));
}

}  // namespace campaign
