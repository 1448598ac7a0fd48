/*
 * Turns a finished Rehearsal into the owner's Markdown and into an exit status. report_markdown
 * asks ending for the verdict, writes the facts, the warnings and the file sums, and then adds a
 * section for each part, built from its PartRun. The helpers judge a run by the lines read off the
 * program's screen, by how the run ended and by comparing whole images; they only read the
 * Rehearsal. The part sections depend on the order in which rehearse_part adds its pictures.
 */
#include "host/rehearsal/report.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "host/board/machine.h"
#include "host/rehearsal/checksum.h"
#include "host/rehearsal/image_facts.h"
#include "host/runner/part_names.h"

namespace rehearsal {
namespace {

// Compared whole with the line read off the screen, so the two spaces after "Success." count. A
// program that words it otherwise is reported as not installed.
constexpr const char* installed_line = "Success.  The new BIOS is installed in Flash.";

// f must hold exactly one conversion, for a double. Longer text is cut at 47 characters; the
// longest format used here, ", worst case %.4f s", spends 15 of them and leaves 32 for the number.
std::string format(const char* f, double v) {
    char b[48];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

// Whole milliseconds print without a decimal, the rest with one: 10000 us gives "10 ms", 1500 us
// gives "1.5 ms".
std::string milliseconds(uint32_t us) {
    return us % 1000 == 0 ? std::to_string(us / 1000) + " ms" : format("%.1f ms", us / 1000.0);
}

std::string quoted(const std::string& line) { return line.empty() ? "(nothing)" : "\"" + line + "\""; }

// Null when the session had no such step, as with Upload in the full-disk run. A step that was
// planned but not reached is still found, with reached false, so callers test both. The pointer is
// into r and lives no longer than it.
const StepResult* step_of(const SessionResult& r, Step step) {
    for (const auto& s : r.steps) {
        if (s.step == step) return &s;
    }
    return nullptr;
}

// Keeps two cases apart: a step that never came to its result gets the board's outcome instead,
// while one that did but left the message row blank reads "(nothing)".
std::string said(const SessionResult& r, Step step) {
    const StepResult* s = step_of(r, step);
    if (s == nullptr || !s->reached) return "no result on the screen (the board: " + r.outcome_text + ")";
    return quoted(s->message);
}

bool installed(const SessionResult& r) {
    const StepResult* s = step_of(r, Step::upload);
    return s != nullptr && s->reached && s->message == installed_line;
}

// Installed, verified, and the board restarted on it.
bool went_through(const SessionResult& r) { return installed(r) && r.outcome.kind == runner::Outcome::Kind::reset; }

std::string restart_line(const SessionResult& r) {
    if (installed(r)) {
        // installed has already found the Upload step, so step_of cannot return null here.
        return quoted(step_of(r, Step::upload)->closing) + ", and at the key: " + r.outcome_text;
    }
    if (r.outcome.kind == runner::Outcome::Kind::keys_exhausted) return "none: the program went back to its menu";
    return "none: " + r.outcome_text;
}

// What the flash holds after a run, against the two images.
std::string flash_text(const std::vector<uint8_t>& flash, const Rehearsal& h) {
    // May be empty; then the flash is compared with the backup alone. The backup is tried first,
    // so a new image identical to it is reported as "your backup, as before".
    const auto image = installed_image(h.new_bios);
    if (flash == h.backup) return "your backup, as before";
    if (image && flash == *image) return "the new image";
    std::string s = "neither image: it differs from your backup in " + change_text(change_between(h.backup, flash));
    if (image) s += ", and from the new image in " + change_text(change_between(*image, flash));
    return s;
}

std::string backup_file_text(const SessionResult& r, const Rehearsal& h) {
    if (!r.backup_written) return "none is left in the drive";
    // Compares size and every byte, so a backup cut short is reported as not equal, with the size
    // it reached.
    if (*r.backup_written == h.backup) return std::to_string(r.backup_written->size()) + " bytes, equal to your backup";
    return std::to_string(r.backup_written->size()) + " bytes, NOT equal to your backup";
}

// The path is relative to the report, which is how report_html finds the file under its report
// folder. The blank line at the end makes each picture a paragraph of its own.
std::string picture(const std::string& folder, const std::string& file, const std::string& caption) {
    return "![" + caption + "](" + folder + "/" + file + ")\n\n";
}

// Needs part.folder to be set; part_section checks that before the call. The pictures appear in
// the order the run took them.
std::string pictures_of(const PartRun& part) {
    std::string s = "### Screens\n\n";
    for (const auto& file : part.main.pictures) {
        if (file == start_picture) s += picture(*part.folder, file, "The menu at start-up");
        for (const auto& k : picture_moments) {
            const size_t at = file.find(k.suffix);
            // The suffix has to end the name, not merely occur in it. What stands before it is the
            // step's stem, so "backup" becomes the caption's "Backup"; the capital is made by
            // ASCII arithmetic and needs a stem that starts with a small letter.
            if (at == std::string::npos || file.size() != at + std::string(k.suffix).size()) continue;
            std::string step = file.substr(0, at);
            step[0] = static_cast<char>(step[0] - 'a' + 'A');
            s += picture(*part.folder, file, step + ": " + k.caption);
        }
    }
    return s;
}

std::string polls_text(const UploadWatch& w, int pass) {
    uint32_t least = 0, most = 0, pages = 0;
    uint64_t sum = 0;
    for (const auto& p : w.pages()) {
        // Counts one programming pass and leaves out its erase writes, so restores do not blur the
        // figures. Pages polled 3, 5 and 4 times give "3 to 5, 4 on average".
        if (p.pass != pass || p.erase) continue;
        least = pages == 0 ? p.polls : std::min(least, p.polls);
        most = std::max(most, p.polls);
        sum += p.polls;
        ++pages;
    }
    // Also keeps the average below from dividing by zero.
    if (pages == 0) return "no page was written";
    return std::to_string(pages) + " pages written after page 0 was written erased; completion polls per page " +
           std::to_string(least) + " to " + std::to_string(most) + ", " + format("%.0f", double(sum) / pages) +
           " on average";
}

// The longest page write cycle each part's data sheet allows, beside the
// figure the board models (board/devices/flash_kinds.cpp): the Atmel sheets
// give a maximum only, which the board takes; the board takes the SST
// part's typical 5 ms, and 5 ms for the Winbond part, whose sheet gives no
// typical figure.
struct SheetCycle {
    board::ChipKind kind;
    uint32_t max_us;
    const char* board_figure;  // what the board's own figure is
};
// Needs a row for each chip kind that can be rehearsed. max_us is in microseconds, so 10'000 is 10
// ms.
constexpr SheetCycle sheet_cycles[] = {
    {board::ChipKind::atmel_d5, 10'000, "the same figure"},
    {board::ChipKind::atmel_35, 20'000, "the same figure"},
    {board::ChipKind::sst_07, 10'000, "the sheet's typical figure"},
    {board::ChipKind::winbond_c1, 10'000, "the SST part's typical figure, as this sheet gives none"},
};

const SheetCycle& sheet_cycle(const board::ChipTraits& chip) {
    for (const auto& c : sheet_cycles) {
        if (c.kind == chip.kind) return c;
    }
    // A kind without a row stops the report rather than printing a made-up maximum. part_section
    // asks for the row of each part, even one whose flash was never written.
    throw std::logic_error(std::string("no data sheet write cycle for the ") + chip.part);
}

// The time at risk had every write cycle taken the sheet's maximum.
double worst_case_s(const UploadWatch& w, const board::ChipTraits& chip) {
    // Subtracted as doubles, so a sheet maximum below the board's figure would give a negative
    // difference and not wrap round. With 5 ms on the board and 10 ms in the sheet, 1000 cycles
    // add 5 s to the time at risk.
    const double longer_us = static_cast<double>(sheet_cycle(chip).max_us) - chip.write_cycle_us;
    return at_risk_s(w) + static_cast<double>(w.pages().size()) * longer_us / 1e6;
}

std::string risk_text(const UploadWatch& w, const board::ChipTraits& chip) {
    if (!w.wrote()) return "Time at risk: none. The program wrote nothing to the flash.\n";
    // All recorded cycles count here, erase writes and restore passes included, unlike in
    // polls_text: each one lengthens the time at risk. For instance, 1000 cycles of 5000 us after
    // a 200 us window come to 5.2 s.
    const uint64_t cycles = static_cast<uint64_t>(w.pages().size());
    const double cycles_s = static_cast<double>(cycles) * (chip.write_cycle_us + chip.load_timeout_us) / 1e6;
    const SheetCycle& sheet = sheet_cycle(chip);
    return "Time at risk: " + format("%.4f s", at_risk_s(w)) +
           " of board time, from the first programming write to the verified end. Of that, " +
           format("%.4f s", cycles_s) + " are the " + std::to_string(cycles) + " page write cycles the part needs, " +
           milliseconds(chip.write_cycle_us) + " each (the board's write cycle of the " + chip.part +
           ") after a byte-load window of " + std::to_string(chip.load_timeout_us) +
           " us; the rest is the bytes written and the whole part read back twice to verify it, the second time "
           "with writes shut. Until the end the board "
           "has no whole BIOS: a power cut in this time leaves it unable to start.\n\n"
           "Worst case: " +
           format("%.4f s", worst_case_s(w, chip)) + ", with every write cycle at " + milliseconds(sheet.max_us) +
           ", the maximum of the " + chip.part + "'s data sheet (the board's " + milliseconds(chip.write_cycle_us) +
           " is " + sheet.board_figure + ").\n";
}

std::string part_section(const PartRun& part, const Rehearsal& h) {
    const board::ChipTraits& chip = *part.chip;
    const SessionResult& r = part.main;
    const uint32_t max_us = sheet_cycle(chip).max_us;
    std::string s = "## " + std::string(chip.part) + " (" + runner::chip_id(chip) + "), write cycle " +
                    milliseconds(chip.write_cycle_us) +
                    (max_us == chip.write_cycle_us ? ", its sheet's maximum" : ", at most " + milliseconds(max_us)) +
                    "\n\n";
    s += "| step | what the program said |\n|---|---|\n";
    s += "| Backup | " + said(r, Step::backup) + " |\n";
    s += "| Verify of that backup | " + said(r, Step::verify) + " |\n";
    s += "| Upload | " + said(r, Step::upload) + " |\n";
    s += "| Restart | " + restart_line(r) + " |\n\n";
    s += "- The backup file the program wrote: " + backup_file_text(r, h) + ".\n";
    s += "- The flash after the run: " + flash_text(r.flash_after, h) + ".\n";
    // Pass 1 is the programming of the new file; later passes would be restores.
    if (r.upload.wrote()) s += "- " + polls_text(r.upload, 1) + ".\n";
    s += "\n" + risk_text(r.upload, chip) + "\n";
    if (part.folder) {
        s += pictures_of(part);
        // The same two conditions, a picture folder and a written flash, under which rehearse_part
        // appends the plot last. That is why pictures.back() is the plot and not a screen; a
        // change there has to be matched here.
        if (r.upload.wrote()) {
            s += "### The Upload\n\nEach page against the board time at which the program saw its write cycle end, "
                 "and the completion polls it took:\n\n" +
                 picture(*part.folder, r.pictures.back(), "Pages against board time, and the polls of each page");
        }
    }
    if (part.what_ifs.empty()) return s;
    s += "### What if\n\n| what if | what the program said | the flash afterwards | board time at risk |\n"
         "|---|---|---|---|\n";
    for (const auto& w : part.what_ifs) {
        const UploadWatch& u = w.result.upload;
        std::string risk =
            u.wrote() ? format("%.4f s", at_risk_s(u)) + format(", worst case %.4f s", worst_case_s(u, chip)) : "none";
        // After a halt the risk does not end with the run, so the measured time becomes only the
        // part before it: "for good: the board halted after ...".
        if (w.result.outcome.kind == runner::Outcome::Kind::halt) risk = "for good: the board halted after " + risk;
        s += "| " + std::string(w.name) + " | " + step_name(w.shown) + ": " + said(w.result, w.shown) + " | " +
             flash_text(w.result.flash_after, h) + " | " + risk + " |\n";
    }
    s += "\n";
    // A second loop, because a picture between the rows would break the table. A run that wrote
    // nothing to the flash has no plot and is passed over.
    for (const auto& w : part.what_ifs) {
        if (part.folder && !w.result.pictures.empty()) {
            s += picture(*part.folder, w.result.pictures.back(), std::string("What if ") + w.name);
        }
    }
    return s;
}

// The name the program was given, where it is not the owner's own, and why.
std::string typed_as(const Rehearsal& h) {
    if (h.parts.empty()) return "";
    // The first part's owner run speaks for all of them, as the report names the file once.
    const DosName& typed = h.parts.front().main.bios_name;
    switch (typed.why) {
        case DosName::Why::as_given: return "";
        case DosName::Why::device:
            return "; the program is given it as " + typed.name + ", as DOS takes " + h.new_bios_name +
                   " for a device, not a file";
        case DosName::Why::not_8_3:
            return "; the program is given it as " + typed.name +
                   ", as DOS takes names of up to 8 characters, a dot and 3, of letters, digits and a few signs";
    }
    // The switch has no default, so this is reached only by a value that is none of the listed
    // reasons.
    return "";
}

// The warnings that say the board would not start come first, marked so.
std::string warnings_section(const Rehearsal& h) {
    auto warnings = plausibility_warnings(h.new_bios, h.backup);
    // Stable, so within each of the two groups the warnings keep the order plausibility_warnings
    // gave them.
    std::stable_partition(warnings.begin(), warnings.end(), [](const Warning& w) { return w.board_would_not_start; });
    std::string s = "## Warnings\n\n";
    if (warnings.empty()) {
        // Spells out by hand what was checked, so it has to follow any change to the checks in
        // plausibility_warnings.
        return s +
               "None: the size suits the program, there is a jump where the processor starts, the file is not "
               "the flash's own image, its top 8 KB are those of your backup, and it erases nothing of your "
               "backup that is not 0xFF.\n\n";
    }
    s += "Warnings only: the program itself decides what it accepts, and the runs below show what it does.\n\n";
    for (const auto& w : warnings) {
        const std::string mark = w.board_would_not_start ? "**The board would not start:**" : "Warning:";
        s += "- " + mark + " " + std::string(w.title) + ". " + w.text + "\n";
    }
    return s + "\n";
}

// What ties the files the owner carries to the real machine to those
// rehearsed.
std::string files_section(const Rehearsal& h) {
    // Sizes and sums come from the bytes held in the Rehearsal; the files are not read again for
    // them.
    return "## The files to take to the board\n\n"
           "| file | bytes | SHA-256 |\n|---|---|---|\n"
           "| " +
           h.new_bios_name + " (the new BIOS) | " + std::to_string(h.new_bios.size()) + " | `" +
           sha256_hex(h.new_bios) +
           "` |\n"
           "| " +
           h.backup_name + " (your backup) | " + std::to_string(h.backup.size()) + " | `" + sha256_hex(h.backup) +
           "` |\n\n"
           "These are the files rehearsed here. Where you copy them for the real board, check them before you "
           "use them: `sha256sum '" +
           h.new_bios_name + "' '" + h.backup_name +
           "'` must print these sums (on macOS `shasum -a 256` and the names), and `ls -l` these sizes.\n\n";
}

}  // namespace

// The first condition that holds decides, so the order of the tests is the order of gravity. Only
// the owner's runs count: a what-if run that halts the board leaves the status as it is.
Ending ending(const Rehearsal& h) {
    if (!h.backup_untouched) return {status_error, "your backup CHANGED during the rehearsal"};
    std::string failed;
    for (const auto& part : h.parts) {
        // The success line alone is not enough, the board must also have restarted. The names are
        // joined with commas, and an empty string afterwards means that no part failed.
        if (!went_through(part.main)) failed += std::string(failed.empty() ? "" : ", ") + part.chip->part;
    }
    if (!failed.empty()) return {status_not_installed, "the new BIOS was NOT installed and verified on the " + failed};
    const auto warnings = plausibility_warnings(h.new_bios, h.backup);
    const std::string done = "the new BIOS was installed and verified on every part rehearsed";
    if (std::any_of(warnings.begin(), warnings.end(), [](const Warning& w) { return w.board_would_not_start; })) {
        return {status_would_not_start, done + ", but the board would not start with it: see the warnings"};
    }
    if (!warnings.empty()) return {status_warned, done + ", with warnings to read first"};
    return {status_installed, done + ", with no warning"};
}

// From nanoseconds: 2'500'000'000 gives 2.5.
double at_risk_s(const UploadWatch& watch) { return static_cast<double>(watch.at_risk_ns()) / 1e9; }

std::string report_markdown(const Rehearsal& h) {
    std::string s = "# Rehearsal of " + h.new_bios_name + " on the board of " + h.backup_name + "\n\n";
    const Ending end = ending(h);
    s += "- In short: " + end.text + " (exit status " + std::to_string(end.status) + ").\n";
    s += "- Your backup: " + h.backup_name + ", " + std::to_string(h.backup.size()) + " bytes, only read; " +
         (h.backup_untouched ? "it is byte for byte as it was." : "IT CHANGED during the rehearsal.") + "\n";
    // typed_as returns either nothing or a clause that begins with "; ", so it can follow "bytes"
    // directly.
    s += "- The new BIOS: " + h.new_bios_name + ", " + std::to_string(h.new_bios.size()) + " bytes" + typed_as(h) +
         ".\n";
    s += "- The boards: " + h.boards + ".\n";
    s += "- Where it lands: " + landing_text(h.new_bios.size()) + ".\n";
    // Without an installed image there is nothing to compare, and the line is left out.
    if (const auto image = installed_image(h.new_bios)) {
        s += "- Pages that change: " + change_text(change_between(h.backup, *image)) + ".\n";
    }
    s += "\n" + warnings_section(h) + files_section(h);
    for (const auto& part : h.parts) s += part_section(part, h);
    return s;
}

}  // namespace rehearsal
