#include "host/rehearsal/session.h"

#include <cctype>
#include <cstring>
#include <stdexcept>

#include "host/board/dos_names.h"
#include "host/runner/folder/board_folder.h"
#include "host/runner/engine/emulator.h"
#include "host/runner/folder/files.h"
#include "host/runner/processor_choice.h"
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

std::string screen_text(const board::Video& video, int row, int column) {
    std::string s;
    for (int c = column; c < 80; ++c) s += static_cast<char>(video.cell(row, c).character);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// Where each step's keys lie in the script.
struct Plan {
    std::vector<runner::ScriptedKey> keys;
    std::vector<size_t> commence;  // the index of each step's Y
};

Plan plan_keys(const std::vector<Step>& steps, const std::string& backup_name, const std::string& bios_name) {
    Plan plan;
    for (Step step : steps) {
        std::string keys = replaced(replaced(row_of(step).keys, "%B", backup_name), "%N", bios_name);
        for (const auto& k : runner::parse_key_script(keys)) plan.keys.push_back(k);
        plan.commence.push_back(plan.keys.size());
        // The Y, then the key that acknowledges the result (or restarts).
        for (const auto& k : runner::parse_key_script("y Enter")) plan.keys.push_back(k);
    }
    return plan;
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
    runner::BoardFolder folder = runner::BoardFolder::open(session.board_dir, inputs.backup);
    // The new file first: a backup named as it is takes the next name.
    const DosName bios = dos_name_for(inputs.new_bios_name, folder.drive());
    const std::string& bios_name = bios.name;
    runner::replace_file(folder.drive() / bios_name, inputs.new_bios.data(), inputs.new_bios.size());
    const std::string backup_name = dos_name_for("BACKUP.BIN", folder.drive(), bios_name).name;

    board::Config config;
    config.flash.kind = session.chip;
    config.flash.faults = session.flash_faults;
    config.dos.folder = folder.drive().string();
    config.dos.faults.free_bytes = session.dos_free_bytes;
    board::Machine machine(config);
    folder.attach(machine);

    const Plan plan = plan_keys(session.steps, backup_name, bios_name);
    for (const auto& k : plan.keys) machine.keyboard().press(k.code, k.ctrl);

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
    constexpr uint32_t flash_kinds = 1u << static_cast<int>(board::TraceEvent::Kind::flash_read) |
                                     1u << static_cast<int>(board::TraceEvent::Kind::flash_write);
    board::Listener listener(machine, flash_kinds);
    listener.on_key_wait = [&] {
        const auto next = static_cast<size_t>(machine.keyboard().keys_delivered());
        if (next == 0) take(start_picture);
        for (size_t i = 0; i < session.steps.size(); ++i) {
            const StepRow& row = row_of(session.steps[i]);
            if (next == plan.commence[i]) {
                take(row.file + std::string(commence_picture.suffix));
                waiting_step = i;
                uploading = row.step == Step::upload;
            } else if (next == plan.commence[i] + 1) {
                take(row.file + std::string(result_picture.suffix));
                result.steps.push_back({row.step, true, screen_text(machine.video(), message_row, message_column),
                                        screen_text(machine.video(), closing_row, message_column)});
                uploading = false;
            }
        }
    };
    // Every bus event reaches the watch as it happens; none is kept.
    machine.trace().enabled = false;
    listener.on_bus = [&](const board::TraceEvent& e) {
        if (waiting_step) {
            take(row_of(session.steps[*waiting_step]).file + std::string(wait_picture.suffix));
            waiting_step.reset();
        }
        if (uploading) result.upload.see(e);
    };

    runner::Emulator emulator(machine, inputs.com, runner::processor_config(false));
    result.outcome = emulator.run();

    // Steps the run did not reach keep their place in the report.
    for (size_t i = result.steps.size(); i < session.steps.size(); ++i) result.steps.push_back({session.steps[i], false, {}, {}});
    result.outcome_text = runner::describe(result.outcome);
    if (result.outcome.kind == runner::Outcome::Kind::reset || folder.cmos() != machine.cmos().bytes()) {
        result.outcome_text += "; " + runner::cmos_change(folder.cmos(), machine.cmos().bytes());
    }
    result.flash_after = machine.flash().contents();
    folder.run_ended(result.outcome_text);
    if (fs::exists(folder.drive() / backup_name)) {
        result.backup_written = runner::read_regular_file(folder.drive() / backup_name, "the file");
    }
    return result;
}

}  // namespace rehearsal
