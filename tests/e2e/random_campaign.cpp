#include "random_campaign.h"

#include <cinttypes>
#include <cstdio>
#include <limits>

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
constexpr unsigned upload_only = bit(Op::upload);
constexpr unsigned reading = bit(Op::verify) | bit(Op::upload);  // the operations that read a file
constexpr unsigned any_op = bit(Op::backup) | bit(Op::verify) | bit(Op::upload);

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

constexpr int total_per_mille() {
    int sum = 0;
    for (const Operation& o : operations) sum += o.per_mille;
    return sum;
}
static_assert(total_per_mille() == 1000);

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

std::string call_text(uint8_t function, int nth) {
    char s[16];
    std::snprintf(s, sizeof s, "%02X:%d", function, nth);
    return s;
}

// Any call of the operation, or one past its last (which never comes).
Fault at_a_dos_call(Draw& d, const Schedule& s, const std::string& what, const std::string& option) {
    std::vector<const DosCall*> made;
    for (const auto& c : dos_calls) {
        if (c.ops & bit(s.setup.op)) made.push_back(&c);
    }
    const DosCall& c = *made[d.below(made.size())];
    const int nth = static_cast<int>(d.from_to(1, c.most + 1));
    return {what + " at DOS call " + call_text(c.function, nth) + " (" + c.what + ")",
            {option, call_text(c.function, nth)}};
}

// One row a kind of fault: the operations it is drawn for, how often, and
// how it is drawn into words and t29board options.
struct FaultKind {
    const char* name;
    unsigned ops;
    int per_mille;
    Fault (*draw)(Draw&, Schedule&);
};

const FaultKind fault_kinds[] = {
    {"wrong programming passes", upload_only, 300,
     [](Draw& d, Schedule&) -> Fault {
         // Six or more: the new image and every restore fail.
         const uint64_t passes = d.from_to(1, 1 + e2e::restore_attempts + 1);
         const auto offset = static_cast<uint32_t>(d.below(e2e::flash_size));
         return {number(passes) + (passes == 1 ? " programming pass comes" : " programming passes come") +
                     " out wrong at " + e2e::hex(offset),
                 {"--flash-failing-passes", number(passes), "--flash-corrupt-offset", e2e::hex(offset)}};
     }},
    {"endless write cycle", upload_only, 40,
     [](Draw&, Schedule&) -> Fault {
         return {"a write cycle never ends", {"--flash-endless-write"}};
     }},
    {"stuck bits", any_op, 200,
     [](Draw& d, Schedule& s) -> Fault {
         const auto offset = static_cast<uint32_t>(d.below(e2e::flash_size));
         const auto mask = static_cast<uint8_t>(d.chance(700) ? 1u << d.below(8) : d.from_to(1, 0xFF));
         const bool agrees = d.chance(500);
         s.setup.stuck = e2e::StuckBits{offset, mask, agrees};
         return {"bits " + e2e::hex(mask) + " at " + e2e::hex(offset) + " stuck as they stand" +
                     (agrees ? ", where the new image agrees" : ", where the new image differs"),
                 {}};
     }},
    // Start-up must leave such a part as it found it: identification may
    // write into it, and puts back what it changed.
    {"protection off", any_op, 80,
     [](Draw&, Schedule&) -> Fault {
         return {"the part's software data protection starts off", {"--flash-unprotected"}};
     }},
    {"hang in one pass", upload_only, 60,
     [](Draw& d, Schedule&) -> Fault {
         const uint64_t pass = d.from_to(1, 1 + e2e::restore_attempts);
         const uint64_t page = d.below(e2e::flash_size / e2e::page_size);
         return {"page " + number(page) + "'s write cycle never ends in pass " + number(pass),
                 {"--flash-hang-page", number(pass) + ":" + number(page)}};
     }},
    {"slow page", upload_only, 80,
     [](Draw& d, Schedule&) -> Fault {
         // From within the poll's bound to past the long wait after it: the
         // pass goes on, or gives the part up and the next one waits for it.
         constexpr uint32_t extra_ms[] = {1, 20, 100, 200, 500, 1000, 1500, 2000, 2500, 5000, 10000, 20000};
         const bool every = d.chance(200);
         const std::string pass = every ? "every" : number(d.from_to(1, 1 + e2e::restore_attempts));
         const uint64_t where = d.below(4);
         constexpr uint64_t last_page = e2e::flash_size / e2e::page_size - 1;
         const uint64_t page = where == 0 ? 0 : where == 1 ? last_page : d.below(last_page + 1);
         const uint32_t ms = d.pick(extra_ms);
         return {"page " + number(page) + "'s write cycle takes " + number(ms) + " ms longer in " +
                     (every ? std::string("every pass") : "pass " + pass),
                 {"--flash-slow-page", pass + ":" + number(page) + ":" + number(ms)}};
     }},
    // Start-up must read none of the codes as the array.
    {"identification mode", any_op, 60,
     [](Draw&, Schedule&) -> Fault {
         return {"the part starts in identification mode", {"--flash-identification-mode"}};
     }},
    // On an unprotected part that takes the first entry as a page load, the
    // second cycle is start-up's rewrite of that page; elsewhere the first
    // pass's page 0.
    {"slow second cycle", any_op, 60,
     [](Draw& d, Schedule&) -> Fault {
         constexpr const char* extra[] = {"1", "100", "2000", "5000", "20000", "endless"};
         const std::string ms = d.pick(extra);
         return {std::string("protection off, and the second write cycle from power-on ") +
                     (ms == "endless" ? "never ends" : "takes " + ms + " ms longer"),
                 {"--flash-unprotected", "--flash-slow-cycle", "2:" + ms}};
     }},
    {"stuck in one pass", upload_only, 60,
     [](Draw& d, Schedule&) -> Fault {
         const uint64_t pass = d.from_to(1, 1 + e2e::restore_attempts);
         const auto offset = static_cast<uint32_t>(d.below(e2e::flash_size));
         const auto mask = static_cast<uint8_t>(1u << d.below(8));
         const auto value = static_cast<uint8_t>(d.chance(500) ? mask : 0);
         return {"bit " + e2e::hex(mask) + " at " + e2e::hex(offset) + " reads " + e2e::hex(value) + " in pass " +
                     number(pass),
                 {"--flash-stuck-pass",
                  number(pass) + ":" + e2e::hex(offset) + ":" + e2e::hex(mask) + ":" + e2e::hex(value)}};
     }},
    {"write-protect jumper", any_op, 15,
     [](Draw&, Schedule&) -> Fault {
         return {"the write-protect jumper is set", {"--write-protect-jumper"}};
     }},
    {"stuck 8042", any_op, 15,
     [](Draw& d, Schedule&) -> Fault {
         const char* mode = d.chance(500) ? "always" : "after-command";
         return {std::string("the 8042's input buffer stays full ") + mode, {"--kbc-stuck", mode}, true};
     }},
    {"room on the drive", backup_only, 250,
     [](Draw& d, Schedule&) -> Fault {
         constexpr uint32_t edges[] = {0, 32767, 32768, 98304, 131071, 131072};
         const uint64_t bytes = d.chance(700) ? d.pick(edges) : d.below(2 * e2e::flash_size);
         return {number(bytes) + " bytes free on the drive", {"--dos-free-bytes", number(bytes)}};
     }},
    {"failing read", reading, 150,
     [](Draw& d, Schedule&) -> Fault {
         const uint64_t nth = d.from_to(1, 5);
         return {"DOS read " + number(nth) + " fails", {"--dos-failing-read", number(nth)}};
     }},
    {"short read", reading, 150,
     [](Draw& d, Schedule&) -> Fault {
         const uint64_t nth = d.from_to(1, 5);
         return {"DOS read " + number(nth) + " comes back short", {"--dos-short-read", number(nth)}};
     }},
    {"critical error", any_op, 250,
     [](Draw& d, Schedule& s) { return at_a_dos_call(d, s, "a critical error", "--dos-critical-error"); }},
    {"Ctrl-C", any_op, 250, [](Draw& d, Schedule& s) { return at_a_dos_call(d, s, "Ctrl-C", "--dos-ctrl-c"); }},
};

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
template <size_t N>
constexpr int total(const Answer (&table)[N]) {
    int sum = 0;
    for (const Answer& a : table) sum += a.per_mille;
    return sum;
}
static_assert(total(commence_answers) == 1000 && total(overwrite_answers) == 1000 &&
              total(acknowledge_answers) == 1000);

// Typed while the program is busy, so that no question may take it.
const char* const typed_ahead[] = {"y", "Y", "n", "x", "Esc", "Space"};
constexpr int type_ahead_per_mille = 200;
constexpr int editor_escape_per_mille = 40;

template <size_t N>
const Answer& answer(Draw& d, const Answer (&table)[N]) {
    uint64_t left = d.below(1000);
    for (const Answer& a : table) {
        if (left < static_cast<uint64_t>(a.per_mille)) return a;
        left -= a.per_mille;
    }
    return table[0];
}

const Operation& operation(Draw& d) {
    uint64_t left = d.below(1000);
    for (const Operation& o : operations) {
        if (left < static_cast<uint64_t>(o.per_mille)) return o;
        left -= o.per_mille;
    }
    return operations[0];
}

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
    const Answer& commence = answer(d, commence_answers);
    keys += std::string(commence.key) + " ";
    s.answers.push_back(std::string("commence question: ") + commence.key);
    if (!commence.goes_on) {
        s.declines = Schedule::Declines::at_commence;
        return done();
    }
    type_ahead_at(while_working, "while it works");
    if (s.setup.backup_exists) {
        const Answer& overwrite = answer(d, overwrite_answers);
        keys += std::string(overwrite.key) + " ";
        s.answers.push_back(std::string("overwrite question: ") + overwrite.key);
        if (!overwrite.goes_on) s.declines = Schedule::Declines::at_overwrite;
        type_ahead_at(after_overwrite, "after the overwrite question");
    }
    const Answer& acknowledge = answer(d, acknowledge_answers);
    keys += std::string(acknowledge.key) + " ";
    s.answers.push_back(std::string("result: ") + acknowledge.key);
    done();
}

std::string joined(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& w : words) line += (line.empty() ? "" : " ") + w;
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

void report(const Schedule& s, const Outcome& o) {
    const std::string where = "seed " + number(s.seed) + ", schedule " + number(s.index) + ": ";
    for (const auto& what : o.losses) std::printf("LOST    %s%s\n", where.c_str(), what.c_str());
    for (const auto& what : o.dropped) std::printf("DROPPED %s%s\n", where.c_str(), what.c_str());
    for (const auto& what : o.not_run) std::printf("NOT RUN %s%s\n", where.c_str(), what.c_str());
    std::printf("%s  replay: t29campaign --replay %s:%s\n", s.describe().c_str(), number(s.seed).c_str(),
                number(s.index).c_str());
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
    return all;
}

std::string Schedule::command_line() const {
    std::vector<std::string> all = options();
    if (setup.stuck) {
        const auto stuck = e2e::stuck_options(*setup.stuck, e2e::old_image(setup));
        all.insert(all.end(), stuck.begin(), stuck.end());
    }
    return "t29board --board DIR " + joined(all) + " --fast-write --keys \"" + keys + "\"";
}

std::string Schedule::describe() const {
    const Operation& o = operation_of(setup.op);
    std::string text =
        "  schedule " + number(index) + " of seed " + number(seed) + ": " + o.name + " on a " + chip + " part";
    if (setup.op != Op::backup) text += ", a file of " + number(setup.file_size) + " bytes";
    if (setup.backup_exists) text += ", over an old backup file";
    text += "\n";
    for (const Fault& f : faults) text += "    fault: " + f.what + "\n";
    if (faults.empty()) text += "    no fault\n";
    std::string keys_told;
    for (const auto& a : answers) keys_told += (keys_told.empty() ? "" : "; ") + a;
    text += "    keys: " + keys_told + "\n";
    text += "    " + command_line() + "\n";
    return text;
}

Schedule draw_schedule(uint64_t seed, uint64_t index) {
    Draw d(seed, index);
    Schedule s;
    s.seed = seed;
    s.index = index;
    s.setup.op = operation(d).op;
    s.chip = d.pick(chip_kinds);
    s.setup.file_size = file_size(d, s.setup.op);
    s.setup.backup_exists = s.setup.op == Op::backup && d.chance(500);
    for (const FaultKind& k : fault_kinds) {
        // Drawn for every row, so that a row added changes no other row's draw.
        const bool chosen = d.chance(k.per_mille);
        if (!chosen || !(k.ops & bit(s.setup.op))) continue;
        s.faults.push_back(k.draw(d, s));
        s.faults.back().kind = k.name;
    }
    draw_keys(d, s);
    return s;
}

std::vector<std::string> fault_kind_names() {
    std::vector<std::string> names;
    for (const FaultKind& k : fault_kinds) names.push_back(k.name);
    return names;
}

// One line a schedule: what it was, how the run ended, and the verdict; two
// builds, or two Unicorns, are compared by these lines.
void print_every(const Schedule& s, const Outcome& o) {
    const char* verdict = !o.ran ? "not run" : !o.losses.empty() ? "lost" : !o.dropped.empty() ? "dropped" : "kept";
    std::printf("schedule %s: %s; %s; %s\n", number(s.index).c_str(), verdict, o.ended.c_str(),
                s.command_line().c_str());
}

int random_campaign(uint64_t count, uint64_t seed, unsigned workers, bool every) {
    std::vector<Schedule> schedules(count);
    std::vector<Outcome> outcomes(count);
    e2e::run_in_parallel(count, workers, [&](size_t i) {
        schedules[i] = draw_schedule(seed, i);
        e2e::TempDir board;
        outcomes[i] = run_schedule(schedules[i], board.path());
    });
    uint64_t ran = 0, lost = 0, dropped = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const Outcome& o = outcomes[i];
        ran += o.ran;
        lost += !o.losses.empty();
        dropped += !o.dropped.empty();
        if (every) print_every(schedules[i], o);
        if (!o.ran || !o.losses.empty() || !o.dropped.empty()) report(schedules[i], o);
    }
    std::printf("random fault campaign: %" PRIu64 " of %" PRIu64 " schedules run, %" PRIu64 " lost anything, %" PRIu64
                " dropped a command, seed %" PRIu64 "\n",
                ran, count, lost, dropped, seed);
    return ran == count && lost == 0 && dropped == 0 ? 0 : 1;
}

int replay(uint64_t seed, uint64_t index) {
    const Schedule s = draw_schedule(seed, index);
    const fs::path board = fs::temp_directory_path() / ("t29replay-" + number(seed) + "-" + number(index));
    fs::remove_all(board);
    fs::create_directories(board);
    std::printf("%s  board folder: %s (DIR above; as the run left it)\n\n", s.describe().c_str(), board.c_str());
    const Outcome o = run_schedule(s, board);
    std::printf("%s\n", o.out.c_str());
    if (o.ran && o.losses.empty() && o.dropped.empty()) {
        std::printf("the schedule kept the rule: nothing lost, no command dropped\n");
        return 0;
    }
    report(s, o);
    return 1;
}

}  // namespace campaign
