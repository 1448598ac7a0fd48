#include "runner/board_folder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

namespace runner {
namespace fs = std::filesystem;
namespace {

constexpr uint32_t flash_size = board::FlashChip::size;
constexpr size_t cmos_size = 128;
constexpr uint8_t century_index = 0x32;
constexpr uint8_t first_setting = 0x0E;  // below: the clock and its status registers

std::vector<uint8_t> read_file(const fs::path& file, size_t expected, const char* what) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw FolderError("cannot read " + std::string(what) + " " + file.string() + ": " + std::strerror(errno));
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != expected) {
        throw FolderError(std::string(what) + " " + file.string() + " holds " + std::to_string(bytes.size()) +
                          " bytes, not " + std::to_string(expected));
    }
    return bytes;
}

// Written beside and renamed, so that a run stopped half-way never leaves
// half a flash image.
void write_file(const fs::path& file, const uint8_t* bytes, size_t size) {
    const fs::path temporary = file.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
        if (!out) throw FolderError("cannot write " + temporary.string() + ": " + std::strerror(errno));
    }
    std::error_code ec;
    fs::rename(temporary, file, ec);
    if (ec) throw FolderError("cannot write " + file.string() + ": " + ec.message());
}

void make_directory(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir)) {
        throw FolderError("cannot use " + dir.string() +
                          " as a folder: " + (ec ? ec.message() : std::string("it is not a folder")));
    }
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

BoardFolder BoardFolder::open(const fs::path& dir, const std::optional<fs::path>& flash_image) {
    BoardFolder folder(dir);
    make_directory(dir);
    make_directory(folder.drive());
    const fs::path flash_file = dir / "flash.bin";
    const fs::path cmos_file = dir / "cmos.bin";
    if (flash_image) {
        folder.flash_ = read_file(*flash_image, flash_size, "flash image");
        write_file(flash_file, folder.flash_.data(), folder.flash_.size());
    } else if (fs::exists(flash_file)) {
        folder.flash_ = read_file(flash_file, flash_size, "the board's flash");
    } else {
        folder.flash_ = generated_flash();
        write_file(flash_file, folder.flash_.data(), folder.flash_.size());
    }
    if (fs::exists(cmos_file)) {
        const auto bytes = read_file(cmos_file, cmos_size, "the board's CMOS");
        std::memcpy(folder.cmos_.data(), bytes.data(), cmos_size);
    } else {
        folder.cmos_ = generated_cmos();
        write_file(cmos_file, folder.cmos_.data(), cmos_size);
    }
    return folder;
}

void BoardFolder::load_into(board::Machine& machine) const {
    machine.flash().contents() = flash_;
    machine.cmos().bytes() = cmos_;
}

void BoardFolder::save_from(board::Machine& machine) {
    flash_ = machine.flash().contents();
    cmos_ = machine.cmos().bytes();
    write_file(dir_ / "flash.bin", flash_.data(), flash_.size());
    write_file(dir_ / "cmos.bin", cmos_.data(), cmos_.size());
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
