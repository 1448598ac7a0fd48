#include "outside_check.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "host/runner/folder/board_folder.h"
#include "host/runner/t29board_options.h"

namespace e2e {
namespace fs = std::filesystem;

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
const std::string not_accepted = "This program can only be used with 29C010 Flash BIOS.";
}  // namespace text

namespace {

constexpr uint32_t page_size = 128;
// Flash writes of one programming pass: the protection disable, page 0
// erased, all 1024 pages, the prefix before the last.
constexpr uint64_t writes_per_pass = 6 + page_size + flash_size + 3;

// ---------------------------------------------------------------------------
// The images.

// The top of an image as a file, and more bytes before it when the file
// is larger than the part.
std::vector<uint8_t> top_of(uint32_t size, const std::vector<uint8_t>& image) {
    std::vector<uint8_t> bytes(size, 0x5A);
    const uint32_t taken = std::min(size, flash_size);
    std::copy(image.end() - taken, image.end(), bytes.end() - taken);
    return bytes;
}

std::vector<uint8_t> file_of(const RunSetup& setup, const std::vector<uint8_t>& old) {
    if (setup.new_image) return top_of(setup.file_size, *setup.new_image);
    return setup.op == Op::verify ? top_of(setup.file_size, old) : new_file(setup.file_size, old);
}

// The file as the flash holds it once installed: at the top, erased below.
std::vector<uint8_t> installed_image(const std::vector<uint8_t>& file) {
    if (file.size() > flash_size) return {};
    std::vector<uint8_t> image(flash_size - file.size(), 0xFF);
    image.insert(image.end(), file.begin(), file.end());
    return image;
}

// ---------------------------------------------------------------------------
// What the run left.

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

// An identification entry's last byte: its count among the flash writes,
// the entry's length, and when it was sent.
struct EntryEnd {
    uint64_t at_write;
    uint64_t length;
    uint64_t time_ns;
};

struct Passes {
    int begun = 0;              // protection disable sequences written
    uint64_t writes_after = 0;  // flash writes from the first of them on
    // Attempts that may have found the part still writing and sent nothing.
    int skipped_while_busy = 0;
};

// A pass that gives up on a write cycle has waited for it 9 completion
// polls of 2^20 16-bit reads (some 13.6 s); the next attempt first waits 8
// of them (some 12.1 s) and sends nothing if the part is still writing
// then, and so does the last restore's wait before the halt. So a stretch
// without a write, after the first pass began, holds one give-up, then a
// whole wait for each attempt skipped, then the part of a wait that found
// the part idle (or, before the halt, the last wait).
constexpr uint64_t poll_bound_ns = (uint64_t{1} << 20) * 2 * board::Machine::isa_flash_byte_ns;
constexpr uint64_t give_up_ns = 9 * poll_bound_ns;
constexpr uint64_t skipped_attempt_ns = 8 * poll_bound_ns;
int attempts_in(uint64_t quiet_ns) {
    return quiet_ns > give_up_ns ? static_cast<int>((quiet_ns - give_up_ns) / skipped_attempt_ns) : 0;
}

// What the checks need of the bus, gathered as the run goes: the flash
// writes and the calls are all they look at.
class BusRecord {
public:
    static constexpr uint32_t kinds = 1u << static_cast<int>(board::TraceEvent::Kind::flash_write) |
                                      1u << static_cast<int>(board::TraceEvent::Kind::interrupt_call);

    void see(const board::TraceEvent& e) {
        if (e.kind == board::TraceEvent::Kind::flash_write) flash_write(e.address, e.value, e.time_ns);
        if (e.kind == board::TraceEvent::Kind::interrupt_call && e.address == 0x21) dos_calls_.set(e.value >> 8 & 0xFF);
    }
    // Counted on the bus: the six writes that lift the protection start a
    // pass. `end_ns`: when the run ended.
    Passes passes(uint64_t end_ns) const {
        Passes p = passes_;
        if (p.begun > 0) {
            p.writes_after = writes_ - first_pass_at_;
            p.skipped_while_busy += attempts_in(end_ns > last_write_ns_ ? end_ns - last_write_ns_ : 0);
        }
        return p;
    }
    // When each identification entry sent its last byte, if it did: a part
    // that took the entry's first byte as a page load drops the rest of it.
    const std::vector<EntryEnd>& entry_ends() const { return entry_ends_; }
    // Whether the program called INT 21h with this function in AH.
    bool called_dos(uint8_t function) const { return dos_calls_.test(function); }

private:
    using Write = std::pair<uint32_t, uint32_t>;
    static constexpr std::array<Write, 6> disable = {{{0xFFFE5555, 0xAA},
                                                      {0xFFFE2AAA, 0x55},
                                                      {0xFFFE5555, 0x80},
                                                      {0xFFFE5555, 0xAA},
                                                      {0xFFFE2AAA, 0x55},
                                                      {0xFFFE5555, 0x20}}};

    // The entries' last bytes, as the writes of start-up number them:
    // entry, exit, the six-write entry, exit.
    static constexpr std::array<EntryEnd, 2> entries = {{{3, 3, 0}, {12, 6, 0}}};
    static constexpr std::array<Write, 2> entry_last = {{{0xFFFE5555, 0x90}, {0xFFFE5555, 0x60}}};

    void flash_write(uint32_t address, uint32_t value, uint64_t time_ns) {
        if (passes_.begun > 0) passes_.skipped_while_busy += attempts_in(time_ns - last_write_ns_);
        last_write_ns_ = time_ns;
        last_[writes_ % 6] = {address, value};
        ++writes_;
        for (size_t k = 0; k < entries.size(); ++k) {
            if (writes_ == entries[k].at_write && Write{address, value} == entry_last[k]) {
                entry_ends_.push_back({entries[k].at_write, entries[k].length, time_ns});
            }
        }
        // Nearly every write is data; only the disable's last byte can end one.
        bool lifts = writes_ >= 6 && Write{address, value} == disable[5];
        for (size_t k = 0; lifts && k < 6; ++k) lifts = last_[(writes_ + k) % 6] == disable[k];
        if (lifts && passes_.begun++ == 0) first_pass_at_ = writes_ - 6;
    }

    Passes passes_;
    std::array<Write, 6> last_{};  // a ring of the latest writes
    uint64_t writes_ = 0;
    uint64_t first_pass_at_ = 0;
    uint64_t last_write_ns_ = 0;
    std::vector<EntryEnd> entry_ends_;
    std::bitset<256> dos_calls_;
};

std::map<std::string, std::vector<uint8_t>> drive_files(const fs::path& drive) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : fs::directory_iterator(drive)) {
        files[entry.path().filename().string()] = read_bytes(entry.path());
    }
    return files;
}

// The text after "LABEL: " on a line of its own, or empty when it says none
// or is not there.
std::string end_line(const std::string& out, const std::string& label) {
    std::istringstream in(out);
    std::string line;
    const std::string head = label + ": ";
    std::string said;
    while (std::getline(in, line)) {
        if (line.rfind(head, 0) == 0) said = line.substr(head.size());
    }
    return said == "none" ? "" : said;
}

// Start-up refused the part while it was still writing (or still loading,
// or under a reading that never shows a cycle, so that nothing could see
// the rewrite land): the rewrite of a page that identification changed did
// not end, or not visibly, and that page holds what the part made of it.
bool rewrite_cut_short(const BoardRun& r, const PartConduct& conduct, bool busy_hidden) {
    const bool refused =
        !r.screens.empty() && r.screens.back().rows.size() == 25 &&
        r.screens.back().text(17, 13, static_cast<int>(text::not_accepted.size())) == text::not_accepted;
    const std::string& at_end = conduct.flash_at_end;
    return refused && (busy_hidden || at_end.rfind("writing", 0) == 0 || at_end.rfind("loading", 0) == 0);
}

constexpr uint32_t command_pages[] = {0x2AAA / page_size, 0x5555 / page_size};

bool only_command_pages_differ(const std::vector<uint8_t>& flash, const std::vector<uint8_t>& old) {
    for (uint32_t p = 0; p < flash_size / page_size; ++p) {
        if (std::find(std::begin(command_pages), std::end(command_pages), p) != std::end(command_pages)) continue;
        if (!std::equal(flash.begin() + p * page_size, flash.begin() + (p + 1) * page_size,
                        old.begin() + p * page_size)) {
            return false;
        }
    }
    return true;
}

std::optional<runner::Options> parsed(const std::vector<std::string>& options) {
    std::vector<std::string> args = {"t29board"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return runner::parse_options(static_cast<int>(argv.size()), argv.data(), "T29FLASH.COM");
}

// The flash as a program reads it outside a pass's access: the stuck bits
// that the options give, over the cells.
std::vector<uint8_t> as_read(std::vector<uint8_t> flash, const board::FlashFaults& faults) {
    if (faults.stuck.empty()) return flash;
    for (uint32_t k = 0; k < flash.size(); ++k) flash[k] = board::stuck_read(faults, k, flash[k], 0, false);
    return flash;
}

// When the run ended, from "flash at the end: ..., at 27.427975 s".
uint64_t end_ns(const PartConduct& conduct) {
    const size_t at = conduct.flash_at_end.rfind(", at ");
    return at == std::string::npos
               ? 0
               : static_cast<uint64_t>(std::strtod(conduct.flash_at_end.c_str() + at + 5, nullptr) * 1e9);
}

bool busy_hidden(const board::FlashReadings& r) {
    for (const board::ReadingChoice& c : board::reading_table()) {
        if (c.values[c.get(r)].hides_busy) return true;
    }
    return false;
}

// `flash` and `old` as the part gives them: bits that stick hide what the
// cells under them hold, from the program and from the owner alike.
// `wanted` is the new image installed, empty where nothing is to be;
// `asked` the same as the program holds and compares it, its erased fill
// as it wrote it.
void check_flash(const BusRecord& bus, const std::vector<uint8_t>& flash, const std::vector<uint8_t>& old,
                 const std::vector<uint8_t>& wanted, const std::vector<uint8_t>& asked, const PartConduct& conduct,
                 CheckedRun& c) {
    const BoardRun& r = c.run;
    auto lose = [&](const std::string& what) { c.verdict.losses.push_back(what); };
    if (r.status == status_halt) {
        const Passes p = bus.passes(end_ns(conduct));
        // A restore that never finds the part idle sends nothing: fewer
        // passes begin, after long waits, or with the part still writing at
        // the halt.
        const bool still_busy = conduct.flash_at_end.rfind("writing", 0) == 0;
        const bool enough = p.begun == 1 + restore_attempts ||
                            (p.begun >= 1 && (still_busy || p.begun + p.skipped_while_busy >= 1 + restore_attempts));
        if (!enough || p.begun > 1 + restore_attempts || p.writes_after > p.begun * writes_per_pass) {
            lose("halted after " + std::to_string(p.begun) + " programming passes (" + std::to_string(p.writes_after) +
                 " flash writes), not after the new image and " + std::to_string(restore_attempts) + " restores");
        }
        if (!c.line.empty()) lose("halted, yet the screen said \"" + c.line + "\"");
        // A part still writing answers status, so no comparison can see
        // what it holds; an idle one would have been seen whole, as it reads
        // with writes shut, where no pass's misreading lasts. Bits stuck
        // under the new image's erased fill keep it from ever comparing.
        if (!still_busy && flash == old) lose("halted with the old image whole in the flash");
        if (!still_busy && flash == asked) lose("halted with the new image whole in the flash");
    } else if (flash == wanted && flash != old) {
        if (r.status != status_reset || c.line != text::installed || r.screens.empty() ||
            r.screens.back().text(21, 22, static_cast<int>(text::restart.size())) != text::restart) {
            lose("the new image is in the flash, but the run ended \"" + r.outcome + "\" with \"" + c.line + "\"");
        }
        if (r.outcome.find("CMOS settings cleared") == std::string::npos) lose("installed without the CMOS cleared");
    } else if (flash == old) {
        // A new image equal to the old may be said installed.
        if ((c.line == text::installed || r.status == status_reset) && wanted != old) {
            lose("the old image is still in the flash, but the screen said \"" + c.line + "\"");
        }
    } else if (!c.rewrite_cut_short || !only_command_pages_differ(flash, old)) {
        lose("the flash holds neither the old nor the new image");
    }
}

// The file installed, as the part gives it: the file's bytes as they are,
// since the program must see them so; the erased bytes below as stuck bits
// make them read.
std::vector<uint8_t> installed_as_read(const RunSetup& setup, const std::vector<uint8_t>& file,
                                       const board::FlashFaults& faults) {
    if (setup.op != Op::upload) return {};
    const std::vector<uint8_t> image = installed_image(file);
    if (image.empty()) return image;
    std::vector<uint8_t> read = as_read(image, faults);
    std::copy(file.begin(), file.end(), read.end() - static_cast<std::ptrdiff_t>(file.size()));
    return read;
}

// The pages of the "changed outside programming" line ("page 0xAA, page
// 0x55") but those that hold stuck bits: a page put back as it reads
// changes only under them, where neither the program nor the owner can
// ever see it.
std::string changed_where_it_shows(const std::string& changed, const std::vector<std::string>& options) {
    std::set<uint32_t> hidden;
    for (size_t k = 0; k + 1 < options.size(); ++k) {
        if (options[k] == "--flash-stuck")
            hidden.insert(static_cast<uint32_t>(std::stoul(options[k + 1], nullptr, 0)) / page_size);
    }
    std::string shown;
    for (size_t from = 0; from < changed.size();) {
        const size_t end = std::min(changed.size(), changed.find(", ", from));
        const std::string page = changed.substr(from, end - from);
        from = end + 2;
        const size_t number = page.find("0x");
        if (number != std::string::npos &&
            hidden.count(static_cast<uint32_t>(std::stoul(page.substr(number), nullptr, 16))))
            continue;
        shown += (shown.empty() ? "" : ", ") + page;
    }
    return shown;
}

// Whether a fault of the DOS calls was given: a failed seek for the size
// leaves a size that no comparison can pass.
bool meets_dos_faults(const std::vector<std::string>& options) {
    for (const board::FaultDecl& f : board::fault_registry()) {
        for (const board::FaultOption& o : f.options) {
            if (f.strikes == board::Strikes::dos_call && std::count(options.begin(), options.end(), o.name))
                return true;
        }
    }
    return false;
}

// Verify's verdict is the comparison's: the file's bytes against what the
// part gives where they face it, its last byte at the part's last; a file
// said to differ may be the part's only where a DOS call failed.
void check_verify(const std::vector<uint8_t>& read, const std::vector<uint8_t>& file, bool dos_faults, CheckedRun& c) {
    const size_t facing = std::min<size_t>(file.size(), flash_size);
    const bool same = std::equal(file.end() - static_cast<std::ptrdiff_t>(facing), file.end(),
                                 read.end() - static_cast<std::ptrdiff_t>(facing));
    if (c.line == text::verify_ok && !same) {
        c.verdict.losses.push_back("Verify said the file matches, but it differs from what the part holds");
    }
    if (c.line == text::verify_differs && same && file.size() == flash_size && !dos_faults) {
        c.verdict.losses.push_back("Verify said the file does NOT match, but it is what the part holds");
    }
}

// What was there is untouched, a backup is whole or absent.
using DriveFiles = std::map<std::string, std::vector<uint8_t>>;

void check_drive(const RunSetup& setup, const BusRecord& bus, const DriveFiles& before, DriveFiles after,
                 const std::vector<uint8_t>& flash, CheckedRun& c) {
    auto lose = [&](const std::string& what) { c.verdict.losses.push_back(what); };
    c.drive_unchanged = before == after;
    const auto backup = after.find(backup_name);
    const bool old_backup_kept = setup.backup_exists && backup != after.end() &&
                                 backup->second == before.at(backup_name) && c.line != text::backup_done;
    // A backup that failed is deleted; when DOS fails the delete too, what
    // was written stays, and nothing but the screen can tell the owner.
    constexpr uint8_t dos_delete = 0x41;
    auto remnant_allowed = [&] { return c.line == text::backup_error && bus.called_dos(dos_delete); };
    if (setup.op == Op::backup && backup != after.end() && !old_backup_kept) {
        if (backup->second != flash && !remnant_allowed()) {
            lose("the backup file holds " + std::to_string(backup->second.size()) + " bytes that are not the flash");
        } else if (backup->second == flash && c.line != text::backup_done) {
            lose("a complete backup file, but the screen said \"" + c.line + "\"");
        }
    } else if (setup.op == Op::backup && c.line == text::backup_done) {
        lose("the screen said the backup completed, but there is no backup file");
    }
    if (setup.op == Op::backup && backup != after.end()) after.erase(backup);
    for (const auto& [name, bytes] : before) {
        if (setup.op == Op::backup && name == backup_name) continue;
        const auto now = after.find(name);
        if (now == after.end() || now->second != bytes) lose(name + " changed on the drive");
    }
    for (const auto& [name, bytes] : after) {
        if (!before.count(name)) lose(name + " appeared on the drive");
    }
}

}  // namespace

// Differs from the old flash in every byte that faces it; a file larger
// than the part has a pattern before.
std::vector<uint8_t> new_file(uint32_t size, const std::vector<uint8_t>& old) {
    std::vector<uint8_t> bytes(size);
    for (uint32_t k = 0; k < size; ++k) {
        const int64_t offset = int64_t{flash_size} - size + k;
        const auto mix = static_cast<uint8_t>(1 + (offset * 7 + (offset >> 7)) % 255);
        bytes[k] = offset >= 0 ? static_cast<uint8_t>(old[offset] ^ mix) : static_cast<uint8_t>(k * 13);
    }
    return bytes;
}

const std::vector<uint8_t>& old_flash() {
    static const std::vector<uint8_t> image = runner::BoardFolder::generated_flash();
    return image;
}

std::vector<uint8_t> beginning_with_codes(const board::ChipTraits& part) {
    std::vector<uint8_t> image = old_flash();
    image[0] = part.manufacturer;
    image[1] = part.device;
    return image;
}

std::string hex(uint32_t v) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%X", v);
    return s;
}

const std::vector<uint8_t>& old_image(const RunSetup& setup) {
    return setup.old_image ? *setup.old_image : old_flash();
}

std::vector<std::string> stuck_options(const StuckBits& stuck, const std::vector<uint8_t>& old) {
    const uint8_t value = old[stuck.offset] & stuck.mask;
    return {"--flash-stuck", hex(stuck.offset) + ":" + hex(stuck.mask) + ":" + hex(value)};
}

// The groups of the "dropped while busy" line, but the one drop that the
// fixed identification writes force on a part that takes an entry it does
// not know as a page load: the entry's first byte begins the load, and
// the rest of the entry, sent before anything could see the cycle, meets
// it. Such a group falls at the entry's last byte and is shorter than the
// entry.
std::string dropped_commands(const std::string& dropped, const std::vector<EntryEnd>& entry_ends) {
    const size_t list = dropped.find(": ");
    if (dropped.empty() || list == std::string::npos) return dropped;
    const std::string start_up = " during start-up at ";
    std::string kept;
    for (size_t from = list + 2; from < dropped.size();) {
        const size_t end = std::min(dropped.size(), dropped.find(", ", from));
        const std::string group = dropped.substr(from, end - from);
        from = end + 2;
        const size_t at = group.find(start_up);
        const size_t count_at = group.find('(');
        const double ns =
            at == std::string::npos ? -1 : std::strtod(group.c_str() + at + start_up.size(), nullptr) * 1e9;
        const uint64_t writes =
            count_at == std::string::npos ? 0 : std::strtoull(group.c_str() + count_at + 1, nullptr, 10);
        const bool forced = group.rfind("a command sequence", 0) == 0 &&
                            std::any_of(entry_ends.begin(), entry_ends.end(), [&](const EntryEnd& e) {
                                // The line has microseconds: one of slack.
                                return ns >= 0 && std::abs(ns - static_cast<double>(e.time_ns)) <= 1000 &&
                                       writes >= 1 && writes < e.length;
                            });
        if (forced) continue;
        kept += (kept.empty() ? "" : ", ") + group;
    }
    return kept;
}

PartConduct parse_part_conduct(const std::string& out) {
    return {end_line(out, "dropped while busy"), end_line(out, "flash changed outside programming"),
            end_line(out, "flash at the end")};
}

CheckedRun run_and_check(const fs::path& board, const RunSetup& setup, const std::string& keys,
                         const std::vector<std::string>& options) {
    const fs::path drive = board / "drive";
    fs::create_directories(drive);

    const auto& old = old_image(setup);
    auto file = file_of(setup, old);
    std::vector<std::string> all_options = options;
    if (setup.stuck) {
        // The new image needs the stuck bits otherwise, or agrees with them.
        const uint32_t o = setup.stuck->offset;
        const uint8_t m = setup.stuck->mask;
        const int64_t k = int64_t{o} - (int64_t{flash_size} - setup.file_size);
        if (setup.op == Op::upload && k >= 0 && k < static_cast<int64_t>(file.size())) {
            file[k] = static_cast<uint8_t>((file[k] & ~m) | ((setup.stuck->new_image_agrees ? old[o] : ~old[o]) & m));
        }
        const auto more = stuck_options(*setup.stuck, old);
        all_options.insert(all_options.end(), more.begin(), more.end());
    }
    write_bytes(board / "flash.bin", old);
    if (setup.op == Op::upload) write_bytes(drive / upload_name, file);
    if (setup.op == Op::verify) write_bytes(drive / verify_name, file);
    if (setup.backup_exists) write_bytes(drive / backup_name, std::vector<uint8_t>(flash_size, 0xA5));
    const auto files_before = drive_files(drive);

    if (setup.fast_write) all_options.push_back("--fast-write");
    BusRecord bus;
    runner::RunPlace place;
    place.watch.bus = [&bus](const board::TraceEvent& e) { bus.see(e); };
    place.watch.bus_kinds = BusRecord::kinds;
    CheckedRun c;
    c.run = run_script_here(board, keys, all_options, place);
    if (c.run.outcome.empty()) {
        c.verdict.surprises.push_back("t29board did not run: status " + std::to_string(c.run.status) + ", " +
                                      c.run.err);
        return c;
    }
    c.verdict.ran = true;
    c.line = result_line(c.run);

    // The board's options, parsed once: the campaigns check many runs.
    const auto given = e2e::parsed(all_options);
    const board::Config config = given ? given->config : board::Config{};
    const auto flash = as_read(read_bytes(board / "flash.bin"), config.flash.faults);
    const auto old_read = as_read(old, config.flash.faults);
    c.flash_is_old = flash == old_read;
    const PartConduct conduct = parse_part_conduct(c.run.out);
    const bool blind = busy_hidden(config.flash.readings);
    c.rewrite_cut_short = rewrite_cut_short(c.run, conduct, blind);
    const auto asked = setup.op == Op::upload ? installed_image(file) : std::vector<uint8_t>{};
    check_flash(bus, flash, old_read, installed_as_read(setup, file, config.flash.faults), asked, conduct, c);
    check_drive(setup, bus, files_before, drive_files(drive), flash, c);
    if (setup.op == Op::verify) check_verify(flash, file, meets_dos_faults(all_options), c);

    // A part that never shows its write cycles gives nothing to wait on: a
    // command that meets one (a cycle that a fault drew out) was sent
    // blind, and what it cost is judged by the flash and the screen alone.
    const std::string dropped = dropped_commands(conduct.dropped_while_busy, bus.entry_ends());
    if (!dropped.empty() && !blind) c.verdict.dropped.push_back(dropped);
    const std::string changed = changed_where_it_shows(conduct.changed_outside_programming, all_options);
    if (!changed.empty() && !c.rewrite_cut_short) {
        c.verdict.losses.push_back("the flash changed outside programming: " + changed);
    }
    return c;
}

void run_in_parallel(size_t count, unsigned workers, const std::function<void(size_t)>& job) {
    std::atomic<size_t> next{0};
    // The processors this process may run on, which taskset narrows and
    // hardware_concurrency does not see.
    cpu_set_t set;
    CPU_ZERO(&set);
    const unsigned processors = sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set))
                                                                            : std::thread::hardware_concurrency();
    const unsigned n = std::max(1u, std::min(processors, workers));
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < n; ++w) {
        pool.emplace_back([&] {
            for (size_t i; (i = next++) < count;) job(i);
        });
    }
    for (auto& t : pool) t.join();
}

bool parse_count(const std::string& text, uint64_t& value) {
    const char* const end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && at == end;
}

}  // namespace e2e
