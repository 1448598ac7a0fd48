#include "host/rehearsal/session.h"

#include <cctype>
#include <cstring>
#include <stdexcept>

#include "host/board/services/dos_names.h"
#include "host/runner/folder/board_folder.h"
#include "host/runner/folder/files.h"
#include "host/runner/processor_choice.h"
#include "host/runner/program_run.h"
#include "host/runner/terminal/key_script.h"
#include "host/runner/terminal/screen_png.h"

namespace rehearsal {
namespace {

namespace fs = std::filesystem;

constexpr int message_row = 19, message_column = 22, closing_row = 21;

struct StepRow {
    Step step;
    const char* name;
    const char* file;  // the picture names' stem
    // The menu key and the name; the Y that commences follows.
    const char* keys;
};

// Verify takes the name Backup left in the field the two share.
constexpr StepRow step_rows[] = {
    {Step::backup, "Backup", "backup", "1 Enter '%B' Enter"},
    {Step::verify, "Verify", "verify", "2 Enter Enter"},
    {Step::upload, "Upload", "upload", "3 Enter '%N' Enter"},
};

// The key script's marks: each the name of the picture taken there, less
// its ".png".
std::string mark_of(const std::string& picture) { return picture.substr(0, picture.rfind('.')); }
std::string commence_mark(const StepRow& row) { return mark_of(row.file + std::string(commence_picture.suffix)); }
std::string result_mark(const StepRow& row) { return mark_of(row.file + std::string(result_picture.suffix)); }

const StepRow& row_of(Step step) {
    for (const auto& r : step_rows) {
        if (r.step == step) return r;
    }
    throw std::logic_error("a step without a row");
}

// Characters of a file name kept on the drive: those DOS takes, but the
// quote, which would end the name in the key script, and the grave accent.
constexpr const char* kept_characters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_!#$%&()@^{}~";

std::string kept_of(const std::string& text) {
    std::string s;
    for (char c : text) {
        const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (u != '\0' && std::strchr(kept_characters, u) != nullptr) s += u;
    }
    return s;
}

// A name that DOS takes as it stands (8.3) for a file, not a device.
bool dos_takes(const std::string& name, const fs::path& drive) {
    const auto m = board::dos_names::map(name, fs::canonical(drive), {});
    return m.outcome == board::dos_names::Outcome::mapped && m.path.filename() == name;
}

}  // namespace

DosName dos_name_for(const std::string& name, const fs::path& drive, const std::string& avoid) {
    const size_t dot = name.rfind('.');
    const std::string stem = kept_of(name.substr(0, dot));
    const std::string extension = dot == std::string::npos ? "" : kept_of(name.substr(dot + 1)).substr(0, 3);
    const std::string dotted = extension.empty() ? "" : "." + extension;
    const std::string as_typed = stem + dotted;
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const bool fits = !stem.empty() && stem.size() <= 8 && upper == as_typed;
    if (fits && as_typed != avoid && dos_takes(as_typed, drive)) return {as_typed, DosName::Why::as_given};
    const DosName::Why why = fits && as_typed != avoid ? DosName::Why::device : DosName::Why::not_8_3;
    const std::string base = stem.empty() ? "BIOS" : stem;
    for (int n = 1; n < 1000; ++n) {
        const std::string tail = "~" + std::to_string(n);
        const std::string candidate = base.substr(0, 8 - tail.size()) + tail + dotted;
        if (candidate != avoid && dos_takes(candidate, drive)) return {candidate, why};
    }
    throw std::runtime_error("no file name for " + name + " in " + drive.string());
}

namespace {

std::string replaced(std::string text, const std::string& what, const std::string& with) {
    const size_t at = text.find(what);
    return at == std::string::npos ? text : text.replace(at, what.size(), with);
}

std::string screen_text(const runner::MarkSeen& at, int row, int column) {
    std::string s = at.rows.at(row).substr(column);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// Each step's keys, the Y that commences it, and the key that acknowledges
// its result (or restarts), with a mark at each of its pictures.
runner::KeyScript plan_keys(const std::vector<Step>& steps, const std::string& backup_name,
                            const std::string& bios_name) {
    std::string script = "@" + mark_of(start_picture);
    for (Step step : steps) {
        const StepRow& row = row_of(step);
        script += " " + replaced(replaced(row.keys, "%B", backup_name), "%N", bios_name) + " @" + commence_mark(row) +
                  " y @" + result_mark(row) + " Enter";
    }
    return runner::parse_key_script(script);
}

}  // namespace

namespace {

// The owner's board as it is, into a folder of the run's own: its files are
// only read.
void copy_board(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (!fs::is_directory(from, ec)) throw std::runtime_error("--board " + from.string() + " is no folder");
    fs::remove_all(to, ec);
    fs::copy(from, to, fs::copy_options::recursive, ec);
    if (ec) throw std::runtime_error("cannot copy the board folder " + from.string() + ": " + ec.message());
}

}  // namespace

const char* step_name(Step step) { return row_of(step).name; }

std::vector<std::string> session_picture_files() {
    std::vector<std::string> names = {start_picture};
    for (const auto& row : step_rows) {
        for (const auto& moment : picture_moments) names.push_back(row.file + std::string(moment.suffix));
    }
    return names;
}

SessionResult run_session(const Session& session, const Inputs& inputs) {
    if (inputs.board) copy_board(*inputs.board, session.board_dir);
    // The keys type the files' names, so the drive is filled before the run
    // takes the folder; the new file first: a backup named as it is takes
    // the next name.
    const fs::path drive = runner::BoardFolder::drive_of(session.board_dir);
    fs::create_directories(drive);
    const DosName bios = dos_name_for(inputs.new_bios_name, drive);
    const std::string& bios_name = bios.name;
    runner::replace_file(drive / bios_name, inputs.new_bios.data(), inputs.new_bios.size());
    const std::string backup_name = dos_name_for("BACKUP.BIN", drive, bios_name).name;

    runner::RunSetup setup;
    setup.com = inputs.com;
    setup.config.flash.kind = session.chip;
    setup.config.flash.faults = session.flash_faults;
    setup.config.dos.faults.free_bytes = session.dos_free_bytes;
    setup.processor = runner::processor_config(false);
    setup.board = runner::FolderBoard{session.board_dir, inputs.backup};
    setup.keys = plan_keys(session.steps, backup_name, bios_name);
    runner::ProgramRun run(std::move(setup));
    board::Machine& machine = run.machine();

    SessionResult result;
    result.bios_name = bios;
    std::optional<runner::ConsoleFont> font;
    if (session.pictures) {
        fs::create_directories(*session.pictures);
        font = runner::ConsoleFont::load(runner::default_console_font);
    }
    auto take = [&](const std::string& name) {
        if (!font) return;
        runner::write_png(*session.pictures / name, runner::render_screen(machine.video(), *font));
        result.pictures.push_back(name);
    };

    std::optional<size_t> waiting_step;  // commenced, its "Please Wait..." not yet taken
    bool uploading = false;
    runner::Watch watch;
    watch.key_wait = [&](const runner::KeyWait& wait) {
        for (const std::string& mark : wait.marks) {
            take(mark + ".png");
            for (size_t i = 0; i < session.steps.size(); ++i) {
                const StepRow& row = row_of(session.steps[i]);
                if (mark == commence_mark(row)) {
                    waiting_step = i;
                    uploading = row.step == Step::upload;
                } else if (mark == result_mark(row)) {
                    uploading = false;
                }
            }
        }
    };
    // Every bus event reaches the watch as it happens; none is kept.
    watch.bus_kinds = 1u << static_cast<int>(board::TraceEvent::Kind::flash_read) |
                      1u << static_cast<int>(board::TraceEvent::Kind::flash_write);
    watch.bus = [&](const board::TraceEvent& e) {
        if (waiting_step) {
            take(row_of(session.steps[*waiting_step]).file + std::string(wait_picture.suffix));
            waiting_step.reset();
        }
        if (uploading) result.upload.see(e);
    };
    run.watch(std::move(watch));
    result.outcome = run.run();

    // Steps the run did not reach keep their place in the report.
    for (Step step : session.steps) {
        const runner::MarkSeen* at = run.at(result_mark(row_of(step)));
        if (at == nullptr) {
            result.steps.push_back({step, false, {}, {}});
        } else {
            result.steps.push_back({step, true, screen_text(*at, message_row, message_column),
                                    screen_text(*at, closing_row, message_column)});
        }
    }
    result.outcome_text = run.outcome_text(result.outcome);
    result.flash_after = machine.flash().contents();
    if (fs::exists(drive / backup_name)) {
        result.backup_written = runner::read_regular_file(drive / backup_name, "the file");
    }
    return result;
}

}  // namespace rehearsal
