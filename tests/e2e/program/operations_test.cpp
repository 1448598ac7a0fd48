// Backup, Verify and Upload of the real program on the board, seen from the
// outside: the board folder's flash and drive, the screens, the exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/board_run.h"
#include "tests/e2e/outside_check.h"

namespace {

namespace fs = std::filesystem;
using e2e::BoardRun;
using e2e::read_bytes;
using e2e::write_bytes;

using e2e::status_exit;
using e2e::status_reset;

// The result line, row 19 from column 22, at the key script's mark.
std::string result_at(const BoardRun& r, const std::string& mark) {
    std::string line = r.at(mark).rows.at(19).substr(22);
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 131 + seed) ^ (i >> 9));
    return bytes;
}

}  // namespace

TEST(Verify, a_fresh_backup_compares_ok_and_a_changed_flash_does_not) {
    e2e::TempDir board;
    BoardRun r =
        e2e::run_script(board.path(), "Enter 'SAVE.BIN' Enter y @backup Enter  2 Enter Enter y @verify Enter  4 Enter");
    ASSERT_EQ(r.status, status_exit) << r.out << r.err;
    EXPECT_EQ(result_at(r, "backup"), "Backup completed successfully.");
    EXPECT_EQ(result_at(r, "verify"), "Flash compared OK with backup file.");
    const auto flash = read_bytes(board.path() / "flash.bin");
    ASSERT_EQ(flash.size(), 131072u);
    EXPECT_EQ(read_bytes(board.path() / "drive" / "SAVE.BIN"), flash);

    auto changed = flash;
    changed[0x1FFFF] ^= 0x01;  // the last byte of the part, which the reset vector area holds
    write_bytes(board.path() / "flash.bin", changed);
    r = e2e::run_script(board.path(), "2 Enter 'SAVE.BIN' Enter y @verify Enter 4 Enter");
    ASSERT_EQ(r.status, status_exit) << r.out << r.err;
    EXPECT_EQ(result_at(r, "verify"), "Failure!  Backup file does NOT match Flash image.");
    EXPECT_EQ(read_bytes(board.path() / "flash.bin"), changed);
}

class UploadOnEachPart : public ::testing::TestWithParam<std::string> {};

TEST_P(UploadOnEachPart, installs_a_file_at_the_top_of_the_flash_and_resets) {
    e2e::TempDir board;
    const std::vector<std::string> options = {"--chip", GetParam(), "--fast-write"};
    ASSERT_EQ(e2e::run_script(board.path(), "4 Enter", options).status, status_exit);
    const auto image = pattern(65536, 0x5A);
    write_bytes(board.path() / "drive" / "HALF.ROM", image);
    const BoardRun r = e2e::run_script(board.path(), "3 Enter 'half.rom' Enter y @result Enter", options);
    ASSERT_EQ(r.status, status_reset) << r.out << r.err;
    EXPECT_EQ(result_at(r, "result"), "Success.  The new BIOS is installed in Flash.");
    const auto flash = read_bytes(board.path() / "flash.bin");
    ASSERT_EQ(flash.size(), 131072u);
    EXPECT_TRUE(std::all_of(flash.begin(), flash.begin() + 65536, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin() + 65536));
    EXPECT_NE(r.out.find("\nflash changed outside programming: none\n"), std::string::npos) << r.out;
}

TEST_P(UploadOnEachPart, puts_the_old_contents_back_when_the_new_image_fails_to_verify) {
    e2e::TempDir board;
    std::vector<std::string> options = {"--chip", GetParam(), "--fast-write"};
    ASSERT_EQ(e2e::run_script(board.path(), "4 Enter", options).status, status_exit);
    const auto before = read_bytes(board.path() / "flash.bin");
    write_bytes(board.path() / "drive" / "NEW.ROM", pattern(131072, 0x33));
    options.insert(options.end(), {"--flash-failing-passes", "1", "--flash-corrupt-offset", "0x10000"});
    const BoardRun r = e2e::run_script(board.path(), "3 Enter 'NEW.ROM' Enter y @result Enter 4 Enter", options);
    ASSERT_EQ(r.status, status_exit) << r.out << r.err;
    EXPECT_EQ(result_at(r, "result"), "Not installed.  Original bios image unchanged.");
    EXPECT_EQ(read_bytes(board.path() / "flash.bin"), before);
}

// A part that comes with its protection off: identification must leave
// nothing of itself in the flash.
TEST_P(UploadOnEachPart, start_and_exit_leave_an_unprotected_part_as_it_was) {
    e2e::TempDir board;
    const auto image = pattern(131072, 0x21);
    write_bytes(board.path() / "flash.bin", image);
    const BoardRun r = e2e::run_script(board.path(), "4 Enter", {"--chip", GetParam(), "--flash-unprotected"});
    ASSERT_EQ(r.status, status_exit) << r.out << r.err;
    EXPECT_EQ(read_bytes(board.path() / "flash.bin"), image);
    EXPECT_NE(r.out.find("\nflash changed outside programming: none\n"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Parts, UploadOnEachPart, ::testing::ValuesIn(e2e::page_write_ids()), [](const auto& info) {
    std::string name = info.param;
    name.erase(std::remove(name.begin(), name.end(), ':'), name.end());
    return "part_" + name;
});
