// The board's state between runs: the flash contents, the CMOS and the DOS
// drive, kept in one folder so that a backup made today can be verified
// tomorrow.
//
//   flash.bin   the 128 KB flash part
//   cmos.bin    the 128 bytes of CMOS RAM
//   drive/      the current directory of the board's DOS
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/machine.h"

namespace runner {

struct FolderError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class BoardFolder {
public:
    // Creates what is missing: the folder, a generated flash image (or the
    // one given, which then replaces the board's), a CMOS of a configured
    // board and the drive folder. Throws FolderError when it cannot.
    static BoardFolder open(const std::filesystem::path& dir,
                            const std::optional<std::filesystem::path>& flash_image = std::nullopt);
    // $HOME/.t29board, or ./t29board-home without a home.
    static std::filesystem::path default_path();

    const std::filesystem::path& path() const { return dir_; }
    std::filesystem::path drive() const { return dir_ / "drive"; }
    const std::vector<uint8_t>& flash() const { return flash_; }
    const std::array<uint8_t, 128>& cmos() const { return cmos_; }

    void load_into(board::Machine& machine) const;
    void save_from(board::Machine& machine);

    // What a first start puts on the board.
    static std::vector<uint8_t> generated_flash();
    static std::array<uint8_t, 128> generated_cmos();

private:
    explicit BoardFolder(std::filesystem::path dir) : dir_(std::move(dir)) {}

    std::filesystem::path dir_;
    std::vector<uint8_t> flash_;
    std::array<uint8_t, 128> cmos_{};
};

// What happened to the CMOS during a run: "CMOS unchanged", "CMOS settings
// cleared" (0x0E-0x7F but 0x32 zero, the clock and century kept), or "CMOS
// changed at N locations".
std::string cmos_change(const std::array<uint8_t, 128>& before, const std::array<uint8_t, 128>& after);

}  // namespace runner
