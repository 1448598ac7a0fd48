// The fault campaigns: the real T29FLASH.COM in t29board, each case on a
// fresh board, checked from the outside by the rule of outside_check.h.
//
// The listed campaign runs every fault the board can inject, one at a
// time; beside the rule each scenario names the end it should have, so
// that a fault the program ought to ride out (Ctrl-C, a failing close)
// does not hide behind an outcome the rule merely allows. The random
// campaign (random_campaign.h) draws mixes of them from a seed.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host/runner/part_names.h"
#include "pairwise_campaign.h"
#include "random_campaign.h"
#include "tests/e2e/outside_check.h"

namespace {

using namespace e2e;

// As many as the test's PROCESSORS property claims from ctest.
constexpr unsigned workers_wanted = 8;

struct Scenario {
    Scenario(std::string name_, Op op_, std::vector<std::string> options_, int status, std::string line)
        : name(std::move(name_)),
          op(op_),
          options(std::move(options_)),
          expect_status(status),
          expect_line(std::move(line)) {}

    std::string name;
    Op op;
    std::vector<std::string> options;
    int expect_status;
    std::string expect_line;  // the result message at row 19, column 22; empty: none shown
    uint32_t file_size = flash_size;
    bool backup_exists = false;  // Backup meets a file of its name, and overwrites it
    std::optional<StuckBits> stuck;
};

// ---------------------------------------------------------------------------
// The scenarios.

struct Place {
    const char* name;
    uint32_t offset;
};
constexpr Place places[] = {{"first page", 0x40}, {"middle page", 0x10000}, {"last dword", 0x1FFFC}};

void add_flash_faults(std::vector<Scenario>& list, const std::string& chip) {
    const std::vector<std::string> on_chip = {"--chip", chip};
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), on_chip.begin(), on_chip.end());
        return more;
    };
    const std::string prefix = chip + ": ";
    list.push_back({prefix + "no fault", Op::upload, with({}), status_reset, text::installed});
    for (const Place& p : places) {
        // 1 wrong pass of the new image, then 0 to 5 failed restores.
        for (int passes = 1; passes <= 1 + restore_attempts; ++passes) {
            const bool halts = passes == 1 + restore_attempts;
            list.push_back(
                {prefix + std::to_string(passes) + " wrong pass(es) at the " + p.name, Op::upload,
                 with({"--flash-failing-passes", std::to_string(passes), "--flash-corrupt-offset", hex(p.offset)}),
                 halts ? status_halt : status_exit, halts ? "" : text::unchanged});
        }
        for (bool agrees : {false, true}) {
            Scenario s{prefix + "stuck bit at the " + p.name + (agrees ? ", new image agrees" : ""), Op::upload,
                       with({}), agrees ? status_reset : status_exit, agrees ? text::installed : text::unchanged};
            s.stuck = StuckBits{p.offset + 1, 0x01, agrees};
            list.push_back(s);
        }
    }
    list.push_back({prefix + "write cycle never ends", Op::upload, with({"--flash-endless-write"}), status_halt, ""});
    // A part busy past every wait gets no command more, so a hang that the
    // next write would end lasts: the restores wait for it and give up.
    list.push_back({prefix + "hangs once on a page of the new image", Op::upload, with({"--flash-hang-page", "1:300"}),
                    status_halt, ""});
    list.push_back({prefix + "hangs once on the first page of the first restore", Op::upload,
                    with({"--flash-failing-passes", "1", "--flash-corrupt-offset", "0x40", "--flash-hang-page", "2:0"}),
                    status_halt, ""});
    // A part only slow is waited for, and the pass goes on; one slower than
    // the wait costs the pass, and the next one waits before its disable.
    struct Slow {
        const char* name;
        const char* fault;
        int status;
        const std::string& line;
    };
    const Slow slow[] = {
        {"1 s slow once on a page", "1:700:1000", status_reset, text::installed},
        {"2 s slow once on a page", "1:700:2000", status_reset, text::installed},
        {"2 s slow once on page 0", "1:0:2000", status_reset, text::installed},
        {"5 s slow once on the last page", "1:1023:5000", status_reset, text::installed},
        {"2 s slow on the same page in every pass", "every:512:2000", status_reset, text::installed},
        {"1.6 s slow on the last page in every pass", "every:1023:1600", status_reset, text::installed},
        {"20 s slow once on a page", "1:700:20000", status_exit, text::unchanged},
        // The last restore gives up on the page too; its wait sees the old
        // image whole.
        {"20 s slow on the same page in every pass", "every:700:20000", status_exit, text::unchanged},
    };
    for (const Slow& c : slow) {
        list.push_back({prefix + c.name, Op::upload, with({"--flash-slow-page", c.fault}), c.status, c.line});
    }
    // What ran before left the part showing its codes: start-up must read
    // none of them as the array, and leave it as it was.
    for (const bool open : {false, true}) {
        std::vector<std::string> id_mode = {"--flash-identification-mode"};
        if (open) id_mode.push_back("--flash-unprotected");
        const std::string how = open ? ", unprotected" : "";
        list.push_back({prefix + "starts in identification mode" + how + ", Backup", Op::backup, with(id_mode),
                        status_exit, text::backup_done});
        list.push_back({prefix + "starts in identification mode" + how + ", Upload", Op::upload, with(id_mode),
                        status_reset, text::installed});
    }
    // Behind the write-protect jumper nothing takes it out of that mode:
    // its codes are all it shows, and no Backup may save them, nor Verify
    // compare them.
    for (const Op op : {Op::backup, Op::verify}) {
        list.push_back({prefix + "starts in identification mode behind the write-protect jumper, " +
                            (op == Op::backup ? "Backup" : "Verify"),
                        op, with({"--flash-identification-mode", "--write-protect-jumper"}), status_exit, ""});
    }
    // The second write cycle from power-on: on an unprotected part that
    // takes the first entry as a page load, start-up's rewrite of that
    // page; on the others, the new image's page 0. A rewrite that never
    // ends refuses the board.
    const bool strays = !board::chip_traits(runner::chip_kind(chip)).three_write_id;
    list.push_back({prefix + "unprotected, 3 s slow second write cycle", Op::upload,
                    with({"--flash-unprotected", "--flash-slow-cycle", "2:3000"}), status_reset, text::installed});
    list.push_back({prefix + "unprotected, second write cycle never ends, Backup", Op::backup,
                    with({"--flash-unprotected", "--flash-slow-cycle", "2:endless"}), status_exit,
                    strays ? "" : text::backup_done});
    list.push_back({prefix + "unprotected, second write cycle never ends, Upload", Op::upload,
                    with({"--flash-unprotected", "--flash-slow-cycle", "2:endless"}),
                    strays ? status_exit : status_halt, ""});
    // A cycle past the first thousand: a page of the first restore, 20 s
    // slow, which the second restore waits out before it writes again.
    list.push_back(
        {prefix + "20 s slow write cycle 1500, in the first restore", Op::upload,
         with({"--flash-failing-passes", "1", "--flash-corrupt-offset", "0x40", "--flash-slow-cycle", "1500:20000"}),
         status_exit, text::unchanged});
    list.push_back({prefix + "a bit stuck in the new image's pass only", Op::upload,
                    with({"--flash-stuck-pass", "1:0x9001:0x01:0x00"}), status_exit, text::unchanged});
    // The jumper holds back the identification commands too: the part
    // does not answer, and the program refuses it at start.
    list.push_back({prefix + "write-protect jumper", Op::upload, with({"--write-protect-jumper"}), status_exit, ""});
    Scenario half{prefix + "64 KB file, 1 wrong pass in its first page", Op::upload,
                  with({"--flash-failing-passes", "1", "--flash-corrupt-offset", "0x10000"}), status_exit,
                  text::unchanged};
    half.file_size = 0x10000;
    list.push_back(half);
    Scenario small{prefix + "1 KB file", Op::upload, with({}), status_reset, text::installed};
    small.file_size = 0x400;
    list.push_back(small);
}

struct DosFault {
    const char* name;
    std::vector<std::string> options;
    bool harmless_to_backup;  // Backup reads nothing, Verify and Upload write nothing
    bool harmless_to_reading;
};

// A fault that only fails the call it hits; the others must pass unnoticed.
const std::vector<DosFault> dos_faults = {
    {"full disk", {"--dos-free-bytes", "0"}, false, true},
    {"disk full at the last chunk", {"--dos-free-bytes", "98304"}, false, true},
    {"disk just large enough", {"--dos-free-bytes", "131072"}, true, true},
    {"first read fails", {"--dos-failing-read", "1"}, true, false},
    {"last read fails", {"--dos-failing-read", "4"}, true, false},
    {"first read short", {"--dos-short-read", "1"}, true, false},
    {"last read short", {"--dos-short-read", "4"}, true, false},
    {"critical error at the open", {"--dos-critical-error", "3D:1"}, false, false},
    {"critical error at the create", {"--dos-critical-error", "3C:1"}, false, true},
    {"critical error at the first write", {"--dos-critical-error", "40:1"}, false, true},
    {"critical error at the last write", {"--dos-critical-error", "40:4"}, false, true},
    {"critical error at the first read", {"--dos-critical-error", "3F:1"}, true, false},
    {"critical error at the last read", {"--dos-critical-error", "3F:4"}, true, false},
    {"critical error at the rewind", {"--dos-critical-error", "42:2"}, true, false},
    {"critical error at the close", {"--dos-critical-error", "3E:1"}, true, true},
    {"Ctrl-C at the open", {"--dos-ctrl-c", "3D:1"}, true, true},
    {"Ctrl-C at the create", {"--dos-ctrl-c", "3C:1"}, true, true},
    {"Ctrl-C at the first write", {"--dos-ctrl-c", "40:1"}, true, true},
    {"Ctrl-C at the last write", {"--dos-ctrl-c", "40:4"}, true, true},
    {"Ctrl-C at the size", {"--dos-ctrl-c", "42:1"}, true, true},
    {"Ctrl-C at the first read", {"--dos-ctrl-c", "3F:1"}, true, true},
    {"Ctrl-C at the last read", {"--dos-ctrl-c", "3F:4"}, true, true},
    {"Ctrl-C at the close", {"--dos-ctrl-c", "3E:1"}, true, true},
};

void add_dos_faults(std::vector<Scenario>& list) {
    for (const DosFault& f : dos_faults) {
        list.push_back({std::string("Backup, ") + f.name, Op::backup, f.options, status_exit,
                        f.harmless_to_backup ? text::backup_done : text::backup_error});
        list.push_back({std::string("Verify, ") + f.name, Op::verify, f.options, status_exit,
                        f.harmless_to_reading ? text::verify_ok : text::verify_error});
        list.push_back({std::string("Upload, ") + f.name, Op::upload, f.options,
                        f.harmless_to_reading ? status_reset : status_exit,
                        f.harmless_to_reading ? text::installed : text::upload_error});
    }
    // The size comes from a seek whose outcome is never tested: a failed
    // one leaves an error code where the size should be, which no size
    // rule lets through.
    const std::vector<std::string> size_fails = {"--dos-critical-error", "42:1"};
    list.push_back({"Verify, critical error at the size", Op::verify, size_fails, status_exit, text::verify_differs});
    list.push_back({"Upload, critical error at the size", Op::upload, size_fails, status_exit, text::upload_size});

    // An old backup of that name: cut by the create, so gone when the write
    // then fails; its room comes back, so a full disk holds the new one.
    Scenario gone{"Backup over an old file, critical error at a write",
                  Op::backup,
                  {"--dos-critical-error", "40:2"},
                  status_exit,
                  text::backup_error};
    gone.backup_exists = true;
    list.push_back(gone);
    Scenario full{
        "Backup over an old file, full disk", Op::backup, {"--dos-free-bytes", "0"}, status_exit, text::backup_done};
    full.backup_exists = true;
    list.push_back(full);
    Scenario at_test{"Backup over an old file, critical error at the test for it",
                     Op::backup,
                     {"--dos-critical-error", "3D:1"},
                     status_exit,
                     text::backup_error};
    at_test.backup_exists = true;
    list.push_back(at_test);
}

// The first flash access opens A20 through the 8042; one that never takes
// the command leaves the gate closed, which the board refuses loudly.
void add_keyboard_controller_faults(std::vector<Scenario>& list) {
    for (const char* mode : {"always", "after-command"}) {
        list.push_back(
            {std::string("8042 input buffer stuck ") + mode, Op::upload, {"--kbc-stuck", mode}, status_fault, ""});
    }
}

std::vector<Scenario> scenarios() {
    std::vector<Scenario> list;
    for (const std::string& chip : e2e::page_write_ids()) add_flash_faults(list, chip);
    add_dos_faults(list);
    add_keyboard_controller_faults(list);
    return list;
}

// ---------------------------------------------------------------------------
// One run and what it left.

Verdict run_scenario(const Scenario& s) {
    TempDir board;
    RunSetup setup;
    setup.op = s.op;
    setup.file_size = s.file_size;
    setup.backup_exists = s.backup_exists;
    setup.stuck = s.stuck;
    CheckedRun c = run_and_check(board.path(), setup, campaign::keys_saying_yes(s.op, s.backup_exists), s.options);
    if (c.verdict.ran && (c.run.status != s.expect_status || c.line != s.expect_line)) {
        c.verdict.surprises.push_back("ended \"" + c.run.outcome + "\" with \"" + c.line + "\", not status " +
                                      std::to_string(s.expect_status) + " with \"" + s.expect_line + "\"");
    }
    return c.verdict;
}

int listed_campaign(const std::string& only) {
    std::vector<Scenario> list = scenarios();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const Scenario& s) { return s.name.find(only) == std::string::npos; }),
               list.end());
    std::vector<Verdict> verdicts(list.size());
    run_in_parallel(list.size(), workers_wanted, [&](size_t i) { verdicts[i] = run_scenario(list[i]); });

    size_t ran = 0, lost = 0, surprised = 0, dropped = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        const Verdict& v = verdicts[i];
        ran += v.ran;
        lost += !v.losses.empty();
        surprised += !v.surprises.empty();
        dropped += !v.dropped.empty();
        for (const auto& what : v.losses) std::printf("LOST  %s: %s\n", list[i].name.c_str(), what.c_str());
        for (const auto& what : v.dropped) std::printf("DROPPED %s: %s\n", list[i].name.c_str(), what.c_str());
        for (const auto& what : v.surprises) std::printf("WRONG %s: %s\n", list[i].name.c_str(), what.c_str());
    }
    std::printf("fault campaign: %zu of %zu scenarios run, %zu lost anything, %zu ended otherwise than named\n", ran,
                list.size(), lost, surprised);
    return ran == list.size() && lost == 0 && surprised == 0 && dropped == 0 ? 0 : 1;
}

// SEED:INDEX, both decimal.
bool parse_replay(const std::string& text, uint64_t& seed, uint64_t& index) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    return parse_count(text.substr(0, colon), seed) && parse_count(text.substr(colon + 1), index);
}

// K/M, 1 <= K <= M.
bool parse_shard(const std::string& text, campaign::Shard& shard) {
    const size_t slash = text.find('/');
    if (slash == std::string::npos) return false;
    return parse_count(text.substr(0, slash), shard.k) && parse_count(text.substr(slash + 1), shard.m) &&
           shard.k >= 1 && shard.k <= shard.m;
}

int usage() {
    std::fprintf(stderr,
                 "usage: t29campaign [NAME-PART]          the listed scenarios (those whose name holds NAME-PART)\n"
                 "       t29campaign --random N --seed S [--shard K/M] [--every] [--workers W]\n"
                 "                                        N fault schedules drawn from seed S (of those, the Kth\n"
                 "                                        of every M; each one's line; W at once, 8 unless told,\n"
                 "                                        at most the processors it may use)\n"
                 "       t29campaign --replay S:I         schedule I of seed S again, its screens shown\n"
                 "       t29campaign --pairwise [--every] [--workers W]\n"
                 "                                        every pair of fault kinds and readings at their edges\n"
                 "       t29campaign --pairwise --replay I\n"
                 "                                        schedule I of the pairwise run again\n"
                 "       t29campaign --count              how many scenarios the listed campaign has\n");
    return 2;
}

// The options after the campaign's first: --every, --shard K/M, --replay
// I; false for anything else.
struct Rest {
    bool every = false;
    campaign::Shard shard;
    std::optional<uint64_t> replay;
    uint64_t workers = workers_wanted;
};
bool parse_rest(const std::vector<std::string>& args, size_t from, Rest& rest) {
    for (size_t k = from; k < args.size(); ++k) {
        const bool has_value = k + 1 < args.size();
        if (args[k] == "--every") {
            rest.every = true;
        } else if (args[k] == "--shard" && has_value && parse_shard(args[k + 1], rest.shard)) {
            ++k;
        } else if (args[k] == "--replay" && has_value && parse_count(args[k + 1], rest.replay.emplace())) {
            ++k;
        } else if (args[k] == "--workers" && has_value && parse_count(args[k + 1], rest.workers) && rest.workers >= 1) {
            ++k;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    uint64_t count = 0, seed = 0, index = 0;
    Rest rest;
    if (args.size() >= 4 && args[0] == "--random" && args[2] == "--seed") {
        if (!parse_count(args[1], count) || !parse_count(args[3], seed) || !parse_rest(args, 4, rest) || rest.replay) {
            return usage();
        }
        return campaign::random_campaign(count, seed, static_cast<unsigned>(rest.workers), rest.every, rest.shard);
    }
    if (!args.empty() && args[0] == "--pairwise") {
        if (!parse_rest(args, 1, rest) || rest.shard.m != 1) return usage();
        if (rest.replay) return campaign::replay_pairwise(*rest.replay);
        return campaign::pairwise_campaign(static_cast<unsigned>(rest.workers), rest.every);
    }
    if (args.size() == 2 && args[0] == "--replay") {
        if (!parse_replay(args[1], seed, index)) return usage();
        return campaign::replay(seed, index);
    }
    if (args.size() == 1 && args[0] == "--count") {
        std::printf("%zu\n", scenarios().size());
        return 0;
    }
    if (args.size() > 1 || (args.size() == 1 && args[0].rfind("--", 0) == 0)) return usage();
    return listed_campaign(args.empty() ? "" : args[0]);
}
