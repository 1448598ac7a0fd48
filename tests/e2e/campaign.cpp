// The fault campaign: every fault the board can inject, each in a fresh
// board folder, the real T29FLASH.COM run in t29board from a key script.
// After every run the board is looked at from the outside only (the
// folder's flash and drive, the printed screens, the exit status and the
// bus trace), and one rule must hold whatever went wrong:
//
//   the flash holds the new image and the screen said so (the success
//   group, then a reset), or it holds the old one and the screen said that
//   (a "Not installed" line, a disk or size line, or nothing written at
//   all); or the machine halted, and then only after the new image and
//   five restores all failed, with no message; and a backup file is either
//   complete and equal to the flash, or absent.
//
// Beside that rule each scenario names the end it should have, so that a
// fault the program ought to ride out (Ctrl-C, a failing close) does not
// hide behind an outcome the rule merely allows.
#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "board_run.h"
#include "runner/board_folder.h"

namespace {

namespace fs = std::filesystem;
using e2e::BoardRun;

constexpr uint32_t flash_size = 0x20000;
constexpr uint32_t page_size = 128;
constexpr int restore_attempts = 5;
// Flash writes of one programming pass: the protection disable, page 0
// erased, all 1024 pages, the prefix before the last.
constexpr uint64_t writes_per_pass = 6 + page_size + flash_size + 3;

// As many as the test's PROCESSORS property claims from ctest.
constexpr unsigned workers_wanted = 8;

constexpr int status_exit = 0;
constexpr int status_reset = 3;
constexpr int status_halt = 4;
constexpr int status_fault = 6;

enum class Op { backup, verify, upload };

const char* const backup_name = "BACKUP.BIN";
const char* const verify_name = "SAVE.BIN";
const char* const upload_name = "NEW.ROM";

namespace text {
const std::string backup_done = "Backup completed successfully.";
const std::string backup_error = "Disk error.  Backup file not generated.";
const std::string verify_ok = "Flash compared OK with backup file.";
const std::string verify_differs = "Failure!  Backup file does NOT match Flash image.";
const std::string verify_error = "Disk error.  Compare was not completed.";
const std::string upload_error = "Disk error.  The BIOS was not installed.";
const std::string upload_size = "Not installed.  BIOS filesize is wrong.";
const std::string unchanged = "Not installed.  Original bios image unchanged.";
const std::string installed = "Success.  The new BIOS is installed in Flash.";
const std::string restart = "Press any key to restart your computer...";
}  // namespace text

// A bit of the part that reads as it stood in the old image; the new image
// either needs it otherwise or happens to agree with it.
struct StuckBit {
    uint32_t offset;
    bool new_image_agrees;
};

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
    std::optional<StuckBit> stuck;
};

// ---------------------------------------------------------------------------
// The images.

std::vector<uint8_t> old_flash() { return runner::BoardFolder::generated_flash(); }

// Differs from the old flash in every byte.
std::vector<uint8_t> new_file(uint32_t size) {
    const auto old = old_flash();
    std::vector<uint8_t> bytes(size);
    for (uint32_t k = 0; k < size; ++k) {
        const uint32_t offset = flash_size - size + k;
        bytes[k] = static_cast<uint8_t>(old[offset] ^ (1 + (offset * 7 + (offset >> 7)) % 255));
    }
    return bytes;
}

// The file as the flash holds it once installed: at the top, erased below.
std::vector<uint8_t> installed_image(const std::vector<uint8_t>& file) {
    std::vector<uint8_t> image(flash_size - file.size(), 0xFF);
    image.insert(image.end(), file.begin(), file.end());
    return image;
}

// ---------------------------------------------------------------------------
// The scenarios.

std::string hex(uint32_t v) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%X", v);
    return s;
}

struct Place {
    const char* name;
    uint32_t offset;
};
constexpr Place places[] = {{"first page", 0x40}, {"middle page", 0x10000}, {"last dword", 0x1FFFC}};

const char* const chip_kinds[] = {"1F:D5", "1F:35", "BF:07", "DA:C1"};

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
            s.stuck = StuckBit{p.offset + 1, agrees};
            list.push_back(s);
        }
    }
    list.push_back({prefix + "write cycle never ends", Op::upload, with({"--flash-endless-write"}), status_halt, ""});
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
    for (const char* chip : chip_kinds) add_flash_faults(list, chip);
    add_dos_faults(list);
    add_keyboard_controller_faults(list);
    return list;
}

// ---------------------------------------------------------------------------
// One run and what it left.

struct Verdict {
    bool ran = false;
    std::vector<std::string> losses;     // the rule broken
    std::vector<std::string> surprises;  // the rule kept, but not the end the scenario names
};

std::string keys_for(const Scenario& s) {
    // Esc acknowledges a result; in the menu it does nothing, so the same
    // keys end every path.
    switch (s.op) {
        case Op::backup:
            return std::string("1 Enter '") + backup_name + "' Enter y " + (s.backup_exists ? "y " : "") +
                   "Esc 4 Enter";
        case Op::verify:
            return std::string("2 Enter '") + verify_name + "' Enter y Esc 4 Enter";
        case Op::upload:
            return std::string("3 Enter '") + upload_name + "' Enter y Esc 4 Enter";
    }
    return "";
}

// The message of the last result the program showed, or empty.
std::string result_line(const BoardRun& r) {
    std::string line;
    for (const auto& screen : r.screens) {
        if (screen.rows.size() < 25 || screen.text(19, 13, 7) != "Result:") continue;
        line = screen.rows[19].substr(22);
        line.erase(line.find_last_not_of(' ') + 1);
    }
    return line;
}

struct Passes {
    int begun = 0;              // protection disable sequences written
    uint64_t writes_after = 0;  // flash writes from the first of them on
};

// Counted on the bus: the six writes that lift the protection start a pass.
Passes count_passes(const fs::path& trace) {
    static const std::pair<uint32_t, uint32_t> disable[6] = {{0xFFFE5555, 0xAA}, {0xFFFE2AAA, 0x55},
                                                             {0xFFFE5555, 0x80}, {0xFFFE5555, 0xAA},
                                                             {0xFFFE2AAA, 0x55}, {0xFFFE5555, 0x20}};
    Passes p;
    std::ifstream in(trace);
    std::string line;
    std::vector<std::pair<uint32_t, uint32_t>> last;
    uint64_t writes = 0, first_pass_at = 0;
    while (std::getline(in, line)) {
        unsigned long long time = 0;
        char kind[16];
        unsigned address = 0, width = 0, value = 0;
        if (std::sscanf(line.c_str(), "%llu %15s %X %u %X", &time, kind, &address, &width, &value) != 5) continue;
        if (std::string(kind) != "flash-write") continue;
        ++writes;
        last.emplace_back(address, value);
        if (last.size() > 6) last.erase(last.begin());
        if (last.size() == 6 && std::equal(last.begin(), last.end(), disable)) {
            if (p.begun++ == 0) first_pass_at = writes - 6;
        }
    }
    if (p.begun > 0) p.writes_after = writes - first_pass_at;
    return p;
}

std::map<std::string, std::vector<uint8_t>> drive_files(const fs::path& drive) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : fs::directory_iterator(drive)) {
        files[entry.path().filename().string()] = e2e::read_bytes(entry.path());
    }
    return files;
}

Verdict run_scenario(const Scenario& s) {
    Verdict v;
    e2e::TempDir board;
    const fs::path drive = board.path() / "drive";
    fs::create_directories(drive);

    auto old = old_flash();
    auto file = new_file(s.file_size);
    std::vector<std::string> options = s.options;
    if (s.stuck) {
        const uint32_t o = s.stuck->offset;
        const uint8_t bit = 0x01;
        const uint32_t k = o - (flash_size - s.file_size);
        file[k] = static_cast<uint8_t>((file[k] & ~bit) | ((s.stuck->new_image_agrees ? old[o] : ~old[o]) & bit));
        options.insert(options.end(), {"--flash-stuck", hex(o) + ":" + hex(bit) + ":" + hex(old[o] & bit)});
    }
    e2e::write_bytes(board.path() / "flash.bin", old);
    if (s.op == Op::upload) e2e::write_bytes(drive / upload_name, file);
    if (s.op == Op::verify) e2e::write_bytes(drive / verify_name, old);
    if (s.backup_exists) e2e::write_bytes(drive / backup_name, std::vector<uint8_t>(flash_size, 0xA5));
    const auto files_before = drive_files(drive);

    const fs::path trace = board.path() / "trace";
    options.insert(options.end(), {"--fast-write", "--trace", trace.string()});
    const BoardRun r = e2e::run_script(board.path(), keys_for(s), options);
    if (r.outcome.empty()) {
        v.surprises.push_back("t29board did not run: status " + std::to_string(r.status) + ", " + r.err);
        return v;
    }
    v.ran = true;

    const auto flash = e2e::read_bytes(board.path() / "flash.bin");
    const auto wanted = installed_image(file);
    const std::string line = result_line(r);
    auto lose = [&](const std::string& what) { v.losses.push_back(what); };

    // The flash, and what the screen said about it.
    if (r.status == status_halt) {
        const Passes p = count_passes(trace);
        if (p.begun != 1 + restore_attempts || p.writes_after > p.begun * writes_per_pass) {
            lose("halted after " + std::to_string(p.begun) + " programming passes (" + std::to_string(p.writes_after) +
                 " flash writes), not after the new image and " + std::to_string(restore_attempts) + " restores");
        }
        if (!line.empty()) lose("halted, yet the screen said \"" + line + "\"");
    } else if (flash == wanted && flash != old) {
        if (r.status != status_reset || line != text::installed || r.screens.empty() ||
            r.screens.back().text(21, 22, static_cast<int>(text::restart.size())) != text::restart) {
            lose("the new image is in the flash, but the run ended \"" + r.outcome + "\" with \"" + line + "\"");
        }
        if (r.outcome.find("CMOS settings cleared") == std::string::npos) lose("installed without the CMOS cleared");
    } else if (flash == old) {
        if (line == text::installed || r.status == status_reset) {
            lose("the old image is still in the flash, but the screen said \"" + line + "\"");
        }
    } else {
        lose("the flash holds neither the old nor the new image");
    }

    // The drive: what was there is untouched, a backup is whole or absent.
    auto files_after = drive_files(drive);
    const auto backup = files_after.find(backup_name);
    const bool old_backup_kept = s.backup_exists && backup != files_after.end() &&
                                 backup->second == files_before.at(backup_name) && line != text::backup_done;
    if (s.op == Op::backup && backup != files_after.end() && !old_backup_kept) {
        if (backup->second != flash) {
            lose("the backup file holds " + std::to_string(backup->second.size()) + " bytes that are not the flash");
        } else if (line != text::backup_done) {
            lose("a complete backup file, but the screen said \"" + line + "\"");
        }
    } else if (s.op == Op::backup && line == text::backup_done) {
        lose("the screen said the backup completed, but there is no backup file");
    }
    if (backup != files_after.end()) files_after.erase(backup);
    for (const auto& [name, bytes] : files_before) {
        if (name == backup_name) continue;
        const auto after = files_after.find(name);
        if (after == files_after.end() || after->second != bytes) lose(name + " changed on the drive");
    }
    for (const auto& [name, bytes] : files_after) {
        if (!files_before.count(name)) lose(name + " appeared on the drive");
    }

    if (r.status != s.expect_status || line != s.expect_line) {
        v.surprises.push_back("ended \"" + r.outcome + "\" with \"" + line + "\", not status " +
                              std::to_string(s.expect_status) + " with \"" + s.expect_line + "\"");
    }
    return v;
}

}  // namespace

// With an argument, only the scenarios whose name holds it.
int main(int argc, char** argv) {
    std::vector<Scenario> list = scenarios();
    if (argc > 1) {
        const std::string only = argv[1];
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const Scenario& s) { return s.name.find(only) == std::string::npos; }),
                   list.end());
    }
    std::vector<Verdict> verdicts(list.size());
    std::atomic<size_t> next{0};
    const unsigned workers = std::max(1u, std::min(std::thread::hardware_concurrency(), workers_wanted));
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; ++w) {
        pool.emplace_back([&] {
            for (size_t i; (i = next++) < list.size();) verdicts[i] = run_scenario(list[i]);
        });
    }
    for (auto& t : pool) t.join();

    size_t ran = 0, lost = 0, surprised = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        const Verdict& v = verdicts[i];
        ran += v.ran;
        lost += !v.losses.empty();
        surprised += !v.surprises.empty();
        for (const auto& what : v.losses) std::printf("LOST  %s: %s\n", list[i].name.c_str(), what.c_str());
        for (const auto& what : v.surprises) std::printf("WRONG %s: %s\n", list[i].name.c_str(), what.c_str());
    }
    std::printf("fault campaign: %zu of %zu scenarios run, %zu lost anything, %zu ended otherwise than named\n", ran,
                list.size(), lost, surprised);
    return ran == list.size() && lost == 0 && surprised == 0 ? 0 : 1;
}
