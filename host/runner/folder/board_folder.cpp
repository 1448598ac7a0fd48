#include "host/runner/folder/board_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "host/runner/engine/outcome.h"

namespace runner {
namespace fs = std::filesystem;
namespace {

constexpr uint32_t flash_size = board::FlashChip::size;
constexpr size_t cmos_size = 128;
constexpr uint8_t century_index = 0x32;
constexpr uint8_t first_setting = 0x0E;  // below: the clock and its status registers

const std::string flash_name = "the board's flash";
const std::string cmos_name = "the board's CMOS";
const std::string state_name = "the board's state file";
const std::string new_image_name = "the board's record of the new image";
constexpr const char* flash_file = "flash.bin";
constexpr const char* cmos_file = "cmos.bin";
constexpr const char* state_file = "state";
constexpr const char* old_image_file = "old-image.bin";
constexpr const char* new_image_file = "new-image.bin";

bool blank(const std::array<uint8_t, board::FlashChip::page_size>& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; });
}

// Only the default folder is made with the folders above it: a name given
// with a parent that is not there is more likely a slip than a wish.
void make_directory(const fs::path& dir) {
    std::error_code ec;
    const fs::path parent = fs::absolute(dir, ec).parent_path();
    if (dir != BoardFolder::default_path() && !fs::is_directory(parent, ec)) {
        throw FileError("cannot make the board folder " + dir.string() + ": its parent folder " + parent.string() +
                        " does not exist");
    }
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir)) {
        throw FileError("cannot use " + dir.string() +
                        " as a folder: " + (ec ? ec.message() : std::string("it is not a folder")));
    }
}

bool present(const fs::path& file) {
    std::error_code ec;
    return fs::symlink_status(file, ec).type() != fs::file_type::not_found;
}

}  // namespace

fs::path BoardFolder::default_path() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return fs::path(home) / ".t29board";
    return fs::path("t29board-home");
}

// A BIOS-like image that is easy to tell apart from a blank part and from
// any real one: a text line at the start of every 4 KB block, a counting
// pattern after it, and a far jump at the reset vector.
std::vector<uint8_t> BoardFolder::generated_flash() {
    std::vector<uint8_t> image(flash_size);
    for (uint32_t i = 0; i < flash_size; ++i) image[i] = static_cast<uint8_t>(i ^ (i >> 8) ^ 0x5A);
    for (uint32_t block = 0; block < flash_size / 0x1000; ++block) {
        char line[64];
        const int n = std::snprintf(line, sizeof line, "T29 VIRTUAL BOARD BIOS, BLOCK %02u OF 32 ", block + 1);
        std::memcpy(&image[block * 0x1000], line, static_cast<size_t>(n));
    }
    constexpr uint8_t reset_vector[] = {0xEA, 0x5B, 0xE0, 0x00, 0xF0, '1',  '2',  '/',
                                        '2',  '0',  '/',  '2',  '6',  0x00, 0xFC, 0x00};
    std::memcpy(&image[flash_size - sizeof reset_vector], reset_vector, sizeof reset_vector);
    return image;
}

// A configured board: a clock running, status registers as a BIOS leaves
// them, every setting location holding something, and the century.
std::array<uint8_t, 128> BoardFolder::generated_cmos() {
    std::array<uint8_t, 128> cmos{};
    constexpr uint8_t clock[first_setting] = {0x00, 0x00, 0x30, 0x00, 0x12, 0x00, 0x01,
                                              0x20, 0x12, 0x26, 0x26, 0x02, 0x00, 0x80};
    std::memcpy(cmos.data(), clock, sizeof clock);
    for (size_t i = first_setting; i < cmos_size; ++i) cmos[i] = static_cast<uint8_t>(0x11 + i * 7);
    cmos[century_index] = 0x20;
    return cmos;
}

// An image that cannot be used is refused before the folder or its drive
// is made; a folder that is there already is locked first, so that a run
// on a folder in use hears that, whatever else it asks.
BoardFolder BoardFolder::open(const fs::path& dir, const std::optional<fs::path>& flash_image, bool unprotected) {
    BoardFolder folder(dir);
    std::error_code ec;
    const bool made = fs::is_directory(dir, ec);
    if (made) folder.lock();
    std::optional<std::vector<uint8_t>> image;
    if (flash_image) {
        image = read_regular_file(*flash_image, "the flash image");
        if (image->size() != flash_size) {
            throw FileError("the flash image " + flash_image->string() + " holds " + std::to_string(image->size()) +
                            " bytes, not " + std::to_string(flash_size));
        }
    }
    if (!made) {
        make_directory(dir);
        folder.lock();
    }
    check_writable_folder(folder.drive(), "the board's drive");
    folder.open_flash(image);
    folder.open_cmos();
    folder.read_state(flash_image.has_value(), unprotected);
    folder.read_images();
    folder.write_state();  // and so the folder is known to take files before the
                           // program starts
    return folder;
}

BoardFolder::BoardFolder(BoardFolder&& other) noexcept
    : dir_(std::move(other.dir_)),
      lock_fd_(other.lock_fd_),
      flash_file_(std::move(other.flash_file_)),
      cmos_file_(std::move(other.cmos_file_)),
      state_file_(std::move(other.state_file_)),
      flash_(std::move(other.flash_)),
      cmos_(other.cmos_),
      kept_cmos_(other.kept_cmos_),
      last_run_(std::move(other.last_run_)),
      last_counts_(other.last_counts_),
      state_(std::move(other.state_)),
      recorded_(std::move(other.recorded_)),
      now_(std::move(other.now_)),
      old_image_(std::move(other.old_image_)),
      new_image_(std::move(other.new_image_)),
      new_image_file_(std::move(other.new_image_file_)) {
    other.lock_fd_ = -1;
}

BoardFolder::~BoardFolder() {
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

// On the folder itself: it is there before anything in it is looked at, and
// a lock file left by another program would lock nothing.
void BoardFolder::lock() {
    lock_fd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock_fd_ < 0) throw FileError("cannot open the board folder " + dir_.string() + ": " + std::strerror(errno));
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) throw FileError("the board folder " + dir_.string() + " is in use by another run");
        throw FileError("cannot lock the board folder " + dir_.string() + ": " + std::strerror(errno));
    }
}

void BoardFolder::open_flash(const std::optional<std::vector<uint8_t>>& image) {
    const fs::path file = dir_ / flash_file;
    if (image) {
        replace_file(file, image->data(), image->size());
    } else if (!present(file)) {
        const auto image = generated_flash();
        replace_file(file, image.data(), image.size());
    }
    flash_file_ = KeptFile(file, flash_size, flash_name);
    flash_ = flash_file_.read_all();
    now_ = flash_;
}

void BoardFolder::open_cmos() {
    const fs::path file = dir_ / cmos_file;
    if (!present(file)) {
        const auto bytes = generated_cmos();
        replace_file(file, bytes.data(), bytes.size());
    }
    cmos_file_ = OpenFile(file, cmos_size, cmos_name);
    const auto bytes = cmos_file_.read_all();
    std::memcpy(cmos_.data(), bytes.data(), cmos_size);
    kept_cmos_ = cmos_;
}

void BoardFolder::read_state(bool fresh_part, bool unprotected) {
    const fs::path file = dir_ / state_file;
    if (present(file)) {
        const auto bytes = read_regular_file(file, state_name);
        last_run_ = BoardState::parse(std::string(bytes.begin(), bytes.end()), file.string());
        state_ = *last_run_;
    }
    if (fresh_part) state_ = BoardState{};
    if (unprotected) state_.protection_on = false;
    state_.running = true;
    state_.how.clear();
    state_.written = false;
    recorded_ = state_;
}

// Images that went missing, or a part put in since, leave nothing to
// count against: the next start then tells what the state says.
void BoardFolder::read_images() {
    if (!state_.images) return;
    std::error_code ec;
    for (const char* name : {old_image_file, new_image_file}) {
        if (fs::file_size(dir_ / name, ec) != flash_size || ec) state_.images = false;
    }
    if (!state_.images) return;
    old_image_ = read_regular_file(dir_ / old_image_file, "the board's record of the old image");
    new_image_file_ = OpenFile(dir_ / new_image_file, flash_size, new_image_name);
    new_image_ = new_image_file_.read_all();
    if (last_run_ && last_run_->images) last_counts_ = count_pages(flash_, old_image_, new_image_, state_.new_pages);
}

std::vector<std::string> BoardFolder::last_run_lines() const {
    const PageCounts* counts = last_counts_ ? &*last_counts_ : nullptr;
    if (!last_run_ || !worth_telling(*last_run_, counts)) return {};
    return describe(*last_run_, counts, "the last run");
}

std::vector<std::string> BoardFolder::run_lines() const {
    std::optional<PageCounts> counts;
    if (recorded_.images) counts = count_pages(now_, old_image_, new_image_, recorded_.new_pages);
    return describe(recorded_, counts ? &*counts : nullptr, "the run");
}

void BoardFolder::write_state() {
    const std::string text = state_.text();
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    if (state_file_.name().empty()) {
        const fs::path file = dir_ / state_file;
        if (!present(file)) replace_file(file, bytes, text.size());
        state_file_ = KeptFile(file, fs::file_size(file), state_name);
    }
    count_write(state_file);
    state_file_.replace(bytes, text.size());
    recorded_ = state_;
}

void BoardFolder::attach(board::Machine& machine, const std::optional<FolderFault>& fault) {
    machine.flash().contents() = flash_;
    machine.cmos().bytes() = cmos_;
    passes_seen_ = machine.flash().passes_begun();
    pages_seen_ = machine.flash().pages_written();
    machine_ = &machine;
    fault_ = fault;
    writes_.clear();
    machine.add_observer(*this);
}

// The faults of FolderFault strike here, before the write they stand for.
void BoardFolder::count_write(const char* file) {
    if (!machine_) return;  // the writes of open() are not the run's
    const int nth = ++writes_[file];
    if (fault_ && fault_->file == file && fault_->nth == nth) {
        throw FileError("cannot write " + (dir_ / file).string() + ": " + std::strerror(fault_->error));
    }
}

// Inside the board's hooks a folder that cannot be written ends the run.
template <typename Write>
void BoardFolder::following(Write&& write) {
    try {
        write();
    } catch (const FileError& e) {
        throw BoardFolderError(e.what());
    }
}

void BoardFolder::cmos_change(uint8_t location) {
    following([&] {
        count_write(cmos_file);
        cmos_file_.write_at(location, &machine_->cmos().bytes()[location], 1);
        kept_cmos_[location] = machine_->cmos().bytes()[location];
    });
}

// A pass opened after a key the program took begins an Upload: the flash
// as it stands is its old image, and its new image is what this first pass
// programs. A pass that follows without a key is one of its restores.
void BoardFolder::pass_opened(int keys_delivered) {
    state_.pass_open = true;
    const bool upload = keys_delivered != keys_at_pass_;
    keys_at_pass_ = keys_delivered;
    if (upload) {
        upload_begins();
    } else {
        first_pass_ended();
    }
    ++state_.passes;
    state_.pass_pages.reset();
}

// The images of an earlier Upload go first, in the state too, so that no
// moment leaves the state naming images that are half this Upload's.
void BoardFolder::upload_begins() {
    if (state_.images) {
        state_.images = false;
        write_state();
    }
    count_write(old_image_file);
    replace_file(dir_ / old_image_file, now_.data(), now_.size());
    count_write(new_image_file);
    replace_file(dir_ / new_image_file, now_.data(), now_.size());
    new_image_file_ = OpenFile(dir_ / new_image_file, flash_size, new_image_name);
    old_image_ = now_;
    new_image_ = now_;
    state_.images = true;
    state_.passes = 0;
    state_.new_pages.reset();
    blank_page_.reset();
    in_first_pass_ = true;
}

// An erased page may be the step before the page's own bytes: it counts as
// the new image's only once the pass has gone on to another page, or ended.
void BoardFolder::first_pass_ended() {
    if (!in_first_pass_) return;
    in_first_pass_ = false;
    if (blank_page_) mark_new(*blank_page_);
    blank_page_.reset();
}

void BoardFolder::mark_new(uint32_t page) { state_.new_pages.set(page); }

void BoardFolder::new_image_page(uint32_t page, const std::array<uint8_t, board::FlashChip::page_size>& bytes) {
    const uint32_t at = page * board::FlashChip::page_size;
    count_write(new_image_file);
    new_image_file_.write_at(at, bytes.data(), bytes.size());
    std::copy(bytes.begin(), bytes.end(), new_image_.begin() + at);
    if (blank_page_ && *blank_page_ != page) mark_new(*blank_page_);
    blank_page_.reset();
    if (blank(bytes)) {
        blank_page_ = page;
    } else {
        mark_new(page);
    }
}

void BoardFolder::flash_commit() {
    following([&] { follow_commit(); });
}

// The new image's record of a page first, then the state that counts it,
// then the page: a run killed between the two leaves a page that still
// counts, truly, as the old image's. A page that flash.bin did not take is
// not counted in what the run ended with either.
void BoardFolder::follow_commit() {
    board::Machine& machine = *machine_;
    const board::FlashChip& chip = machine.flash();
    const BoardState before = state_;
    const auto blank_before = blank_page_;
    uint32_t at = 0;
    std::array<uint8_t, board::FlashChip::page_size> page_before{};
    std::copy_n(now_.begin(), page_before.size(), page_before.begin());
    try {
        if (chip.passes_begun() != passes_seen_) {
            passes_seen_ = chip.passes_begun();
            pass_opened(machine.keyboard().keys_delivered());
        }
        const bool in_first_pass = in_first_pass_;
        const bool protection = chip.protection_on(machine.now_ns());
        if (protection != state_.protection_on) {
            state_.protection_on = protection;
            if (protection) {
                state_.pass_open = false;
                first_pass_ended();
            }
        }
        const bool page_written = chip.pages_written() != pages_seen_;
        pages_seen_ = chip.pages_written();
        if (!page_written) {
            write_state();
            return;
        }
        const auto page = static_cast<uint32_t>(chip.last_page_written());
        at = page * board::FlashChip::page_size;
        std::copy_n(now_.begin() + at, page_before.size(), page_before.begin());
        state_.written = true;
        state_.pass_pages.set(page);
        if (in_first_pass) new_image_page(page, chip.last_page_asked());
        write_state();
        std::copy_n(chip.contents().begin() + at, board::FlashChip::page_size, now_.begin() + at);
        count_write(flash_file);
        flash_file_.replace(now_.data(), now_.size());
    } catch (const FileError&) {
        // What the run ends with is the board before this commit, the
        // images of an earlier Upload gone where the state let them go.
        std::copy(page_before.begin(), page_before.end(), now_.begin() + at);
        state_ = before;
        state_.images = before.images && recorded_.images;
        blank_page_ = blank_before;
        throw;
    }
}

void BoardFolder::run_ended(const std::string& how) {
    state_.running = false;
    state_.how = how;
    write_state();
}

std::string cmos_change(const std::array<uint8_t, 128>& before, const std::array<uint8_t, 128>& after) {
    int changed = 0;
    bool kept = true;
    bool cleared = true;
    for (size_t i = 0; i < cmos_size; ++i) {
        if (before[i] != after[i]) ++changed;
        const bool setting = i >= first_setting && i != century_index;
        if (setting && after[i] != 0) cleared = false;
        if (!setting && before[i] != after[i]) kept = false;
    }
    if (changed == 0) return "CMOS unchanged";
    if (cleared && kept) return "CMOS settings cleared";
    return "CMOS changed at " + std::to_string(changed) + " locations";
}

}  // namespace runner
