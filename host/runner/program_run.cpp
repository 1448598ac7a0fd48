/*
 * Sets up a run, follows it and words its end. The constructor opens the folder or takes the bare
 * drive, builds the machine on it, attaches the folder and its own key-wait listener, queues the
 * script's keys and only then makes the emulator. At each key wait the own listener refreshes the
 * shared wait state, which the callers' watches then receive. After the emulator returns, the
 * outcome is completed, recorded in the folder and possibly replaced by a folder error.
 */
#include "host/runner/program_run.h"

#include "host/runner/stop_signal.h"
#include "host/runner/terminal/terminal.h"

namespace runner {
namespace {

// How the board folder's state words the end of the run.
std::string how_it_ended(const Outcome& outcome, const std::string& stopped_with) {
    if (outcome.kind == Outcome::Kind::stopped) {
        return stop_signal() != 0 ? "was stopped by " + signal_name(stop_signal()) : "was stopped with " + stopped_with;
    }
    const std::string text = describe(outcome);
    // Keeps what stands before the first colon: "reset: detail" would give "ended (reset)".
    // Without a colon, find returns npos and substr keeps the whole text.
    return "ended (" + text.substr(0, text.find(':')) + ")";
}

}  // namespace

ProgramRun::ProgramRun(RunSetup setup) : keys_(std::move(setup.keys)), stopped_with_(Terminal::stop_key_name) {
    board::Config config = std::move(setup.config);
    const auto* in_folder = std::get_if<FolderBoard>(&setup.board);
    const auto* bare = std::get_if<BareDrive>(&setup.board);
    if (in_folder) {
        folder_.emplace(BoardFolder::open(in_folder->dir, in_folder->flash_image, in_folder->unprotected));
        config.dos.folder = folder_->drive().string();
        config.flash.protection_on = folder_->protection_on();
    } else {
        config.dos.folder = bare->drive.string();
    }
    machine_.emplace(config);
    // Attached right after the machine is made and before any listener, so that the folder hears
    // of a change first.
    if (in_folder) folder_->attach(*machine_, in_folder->fault);
    if (bare && bare->flash) machine_->flash().contents() = *bare->flash;
    // A copy from before the program runs; on a bare drive it is what the CMOS is later compared
    // with.
    cmos_at_start_ = machine_->cmos().bytes();
    machine_->trace().enabled = setup.trace_kinds.has_value();
    if (setup.trace_kinds) machine_->trace().kinds = *setup.trace_kinds;
    own_.emplace(*machine_);
    own_->on_key_wait = [this] { key_wait(); };
    for (const auto& k : keys_.keys) machine_->keyboard().press(k.code, k.ctrl, k.ahead);
    emulator_.emplace(*machine_, setup.com, setup.processor);
}

// Members go in reverse order of declaration: the emulator and the listeners before the machine
// they refer to, the folder after it.
ProgramRun::~ProgramRun() = default;

void ProgramRun::watch(Watch w) {
    auto listener = std::make_unique<board::Listener>(*machine_, w.bus ? w.bus_kinds : 0);
    // Hands over the shared wait_, which is current because own_ was registered first and has
    // already run key_wait for this wait.
    if (w.key_wait) listener->on_key_wait = [this, told = std::move(w.key_wait)] { told(wait_); };
    listener->on_flash_write = std::move(w.flash_write);
    listener->on_flash_commit = std::move(w.flash_commit);
    listener->on_bus = std::move(w.bus);
    watches_.push_back(std::move(listener));
}

void ProgramRun::key_wait() {
    ++wait_.number;
    wait_.next = static_cast<size_t>(machine_->keyboard().keys_delivered());
    // Points into keys_, which must not change during the run. With 3 keys and 3 delivered, next
    // is 3 and the key is null.
    wait_.key = wait_.next < keys_.keys.size() ? &keys_.keys[wait_.next] : nullptr;
    wait_.marks = keys_.marks_before(wait_.next);
    for (const std::string& name : wait_.marks) {
        MarkSeen seen{name, wait_.number, machine_->now_ns(), std::chrono::steady_clock::now(), {}};
        for (int r = 0; r < board::Video::rows; ++r) seen.rows.push_back(machine_->video().row_text(r));
        seen_.push_back(std::move(seen));
    }
}

Outcome ProgramRun::run(const std::function<void()>& between_slices, uint64_t slice_us) {
    Outcome outcome = emulator_->run(between_slices, slice_us);
    if (outcome.kind == Outcome::Kind::keys_exhausted) {
        outcome.detail = "the program waited for a key after the last of " + std::to_string(keys_.keys.size());
    }
    if (outcome.kind == Outcome::Kind::stopped && stop_signal() != 0) outcome.detail = signal_name(stop_signal());
    // Comes after the details are filled in, since the folder's text is made from the outcome, and
    // may itself change the outcome.
    record_the_end(outcome);
    return outcome;
}

// A state that cannot be written at the end makes the run one the folder
// could not follow, whatever ended it.
void ProgramRun::record_the_end(Outcome& outcome) {
    if (!folder_) return;
    try {
        folder_->run_ended(how_it_ended(outcome, stopped_with_));
    } catch (const FileError& e) {
        // The run already ended with a folder error, so that first error is kept rather than
        // covered by this one.
        if (outcome.kind == Outcome::Kind::folder_error) return;
        outcome = {Outcome::Kind::folder_error, 0,
                   std::string(e.what()) + ", as the run ended (" + describe(outcome) + ")"};
    }
}

const MarkSeen* ProgramRun::at(std::string_view mark) const {
    for (const MarkSeen& m : seen_) {
        if (m.name == mark) return &m;
    }
    return nullptr;
}

std::string ProgramRun::outcome_text(const Outcome& outcome) {
    // After a folder error the CMOS is what cmos.bin keeps, not what the
    // board in memory went on to.
    const bool kept = folder_ && outcome.kind == Outcome::Kind::folder_error;
    const auto& before = folder_ ? folder_->cmos() : cmos_at_start_;
    const auto& after = kept ? folder_->kept_cmos() : machine_->cmos().bytes();
    std::string text = describe(outcome);
    if (outcome.kind == Outcome::Kind::reset || before != after) text += "; " + cmos_change(before, after);
    return text;
}

}  // namespace runner
