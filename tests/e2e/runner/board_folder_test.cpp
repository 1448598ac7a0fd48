// The board folder when it cannot take a write: an Upload whose folder
// write fails, each kind of write in turn, and an Upload on a filesystem
// that fills up. Whatever fails, the run ends with its own status and one
// line naming the file and the reason, and the state file, the end lines
// and the next start tell one and the same board, whose flash file is a
// whole image.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "tests/e2e/board_run.h"

namespace {

namespace fs = std::filesystem;
using e2e::BoardRun;
using e2e::read_bytes;
using e2e::read_text;

constexpr int folder_status = 9;
const std::string folder_upload_keys = "3 Enter 'NEW.BIN' Enter y Enter";

std::vector<std::string> folder_lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// The lines after "flash at the end:": what the run left, as its folder
// holds it.
std::vector<std::string> end_lines(const std::string& out) {
    const auto all = folder_lines_of(out.substr(out.find("\nflash at the end: ") + 1));
    return {all.begin() + 1, all.end()};
}

struct Images {
    std::vector<uint8_t> old_image, new_image;
};

// A board whose drive holds NEW.BIN, every byte of it unlike the flash.
Images prepare_board(const fs::path& board) {
    EXPECT_EQ(e2e::run_script(board, "4 Enter").status, 0);
    Images i;
    i.old_image = read_bytes(board / "flash.bin");
    i.new_image = i.old_image;
    for (auto& b : i.new_image) b ^= 0x5A;
    e2e::write_bytes(board / "drive" / "NEW.BIN", i.new_image);
    return i;
}

// One line names the file and the reason; the state file, the end lines
// and the next start say the same of the part; the flash file is whole,
// each page of one image or erased, and the part starts as the folder says.
void expect_one_board(const fs::path& board, const BoardRun& upload, const std::string& file, const std::string& reason,
                      const Images& images) {
    const std::string line = "outcome: board folder error: cannot write " + (board / file).string();
    EXPECT_NE(upload.out.find(line), std::string::npos) << upload.out;
    EXPECT_NE(upload.out.find(line + ": " + reason + "\n"), std::string::npos) << upload.out;
    EXPECT_EQ(upload.err, "");
    const auto told_at_end = end_lines(upload.out);
    ASSERT_FALSE(told_at_end.empty()) << upload.out;
    EXPECT_EQ(told_at_end[0].rfind("the run ended (board folder error)", 0), 0u) << told_at_end[0];

    const std::string state = read_text(board / "state");
    const bool on = state.find("protection: on\n") != std::string::npos;
    const std::string protection = on ? "protection on" : "protection off";
    EXPECT_NE(told_at_end[0].find(protection), std::string::npos) << told_at_end[0] << "\n" << state;
    EXPECT_NE(upload.out.find("flash at the end: as the board folder keeps it, " + protection), std::string::npos);

    const BoardRun next = e2e::run_script(board, "4 Enter");
    ASSERT_EQ(next.status, 0) << next.err;
    auto told_next = folder_lines_of(next.out.substr(0, next.out.find("--- key wait 1")));
    ASSERT_EQ(told_next.size(), told_at_end.size()) << next.out;
    EXPECT_EQ(told_next[0], "the last " + told_at_end[0].substr(4));
    for (size_t i = 1; i < told_next.size(); ++i) EXPECT_EQ(told_next[i], told_at_end[i]);
    EXPECT_NE(next.out.find("board: flash: read, " + protection), std::string::npos) << next.out;

    const auto flash = read_bytes(board / "flash.bin");
    ASSERT_EQ(flash.size(), images.old_image.size());
    for (size_t at = 0; at < flash.size(); at += 128) {
        const auto page = [&](const std::vector<uint8_t>& image) {
            return std::equal(flash.begin() + at, flash.begin() + at + 128, image.begin() + at);
        };
        const bool erased =
            std::all_of(flash.begin() + at, flash.begin() + at + 128, [](uint8_t b) { return b == 0xFF; });
        EXPECT_TRUE(page(images.old_image) || page(images.new_image) || erased) << "page " << at / 128;
    }
    const std::string content = told_at_end.back();
    if (content.rfind("flash: the old image, whole", 0) == 0) {
        EXPECT_EQ(flash, images.old_image);
    }
    if (content.rfind("flash: the new image, whole", 0) == 0) {
        EXPECT_EQ(flash, images.new_image);
    }
}

struct FailingWrite {
    const char* name;
    std::string fault;  // --board-write-fails
    const char* file;
    int error;
};
void PrintTo(const FailingWrite& f, std::ostream* os) { *os << f.name; }

class FailingFolderWrite : public ::testing::TestWithParam<FailingWrite> {};

// The Upload's writes into its folder, one kind after the other: the two
// images at its start, the state when the protection goes off and at a
// page, the new image's record and flash.bin at pages of the pass, and the
// CMOS cleared after the success.
TEST_P(FailingFolderWrite, ends_the_run_with_status_9_one_line_and_one_board) {
    const FailingWrite& f = GetParam();
    e2e::TempDir dir;
    const fs::path board = dir.path() / "board";
    const Images images = prepare_board(board);
    const BoardRun upload =
        e2e::run_script(board, folder_upload_keys, {"--fast-write", "--board-write-fails", f.fault});
    EXPECT_EQ(upload.status, folder_status) << upload.out << upload.err;
    expect_one_board(board, upload, f.file, std::strerror(f.error), images);
}

INSTANTIATE_TEST_SUITE_P(
    EachWrite, FailingFolderWrite,
    ::testing::Values(FailingWrite{"old_image_at_the_start", "old-image.bin:1:space", "old-image.bin", ENOSPC},
                      FailingWrite{"new_image_at_the_start", "new-image.bin:1:quota", "new-image.bin", EDQUOT},
                      FailingWrite{"state_as_the_protection_goes_off", "state:1", "state", EIO},
                      FailingWrite{"state_at_a_page", "state:300", "state", EIO},
                      FailingWrite{"new_image_record_of_a_page", "new-image.bin:301", "new-image.bin", EIO},
                      FailingWrite{"flash_at_page_0_erased", "flash.bin:1:space", "flash.bin", ENOSPC},
                      FailingWrite{"flash_at_a_page", "flash.bin:500", "flash.bin", EIO},
                      FailingWrite{"cmos_cleared_after_the_success", "cmos.bin:1", "cmos.bin", EIO}),
    [](const auto& info) { return std::string(info.param.name); });

// An Upload on a filesystem that holds the board and leaves `free_bytes`:
// too little for the old image's record, room for it but not the new
// one's, or room for both and nothing after them. The folder's other writes
// go into room it took before the program started, so an Upload that is
// under way is not stopped by a full filesystem.
struct FullFilesystem {
    const char* name;
    long free_bytes;
    int status;
    const char* file;  // that the run could not write; nullptr: none
};
void PrintTo(const FullFilesystem& f, std::ostream* os) { *os << f.name; }

class SmallFilesystem : public ::testing::TestWithParam<FullFilesystem> {};

// A filesystem of its own needs a mount: a tmpfs in a mount namespace of a
// user namespace, which needs no privileges where the kernel allows them.
bool namespaces_allowed() { return e2e::run_program("unshare", {"-rm", "true"}).status == 0; }

TEST_P(SmallFilesystem, an_upload_that_fills_it_ends_with_one_board) {
    const FullFilesystem& f = GetParam();
    if (!namespaces_allowed()) GTEST_SKIP() << "no user and mount namespaces here for a small filesystem";
    e2e::TempDir dir;
    const fs::path mount = dir.path() / "mount", out = dir.path() / "out";
    fs::create_directories(mount);
    fs::create_directories(out);
    std::vector<uint8_t> new_image;
    {
        e2e::TempDir probe;
        new_image = prepare_board(probe.path()).new_image;
    }
    e2e::write_bytes(dir.path() / "NEW.BIN", new_image);
    // The board is made and its old image taken inside, then the filesystem
    // filled to `free` bytes; what is left is copied out.
    const std::string script = R"(
set -e
mount -t tmpfs -o size=1024k tmpfs "$1"
board="$1/board"
"$3" --strict --com "$4" --board "$board" --keys "4 Enter" >/dev/null
cp "$board/flash.bin" "$2/old-image"
cp "$5" "$board/drive/NEW.BIN"
avail=$(( $(stat -f -c %a "$1") * $(stat -f -c %S "$1") ))
head -c $(( avail - $6 )) /dev/zero >"$1/filler"
set +e
"$3" --strict --com "$4" --board "$board" --fast-write --keys "$7" >"$2/upload.out" 2>"$2/upload.err"
echo $? >"$2/upload.status"
cp -r "$board" "$2/board"
)";
    const BoardRun r = e2e::run_program(
        "unshare", {"-rm", "sh", "-c", script, "sh", mount.string(), out.string(), T29BOARD, T29FLASH_COM,
                    (dir.path() / "NEW.BIN").string(), std::to_string(f.free_bytes), folder_upload_keys});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    BoardRun upload;
    upload.status = std::stoi(read_text(out / "upload.status"));
    upload.out = read_text(out / "upload.out");
    upload.err = read_text(out / "upload.err");
    EXPECT_EQ(upload.status, f.status) << upload.out << upload.err;
    const Images images{read_bytes(out / "old-image"), new_image};
    const fs::path board = out / "board";
    if (f.file == nullptr) {
        EXPECT_EQ(read_bytes(board / "flash.bin"), new_image);
        EXPECT_NE(read_text(board / "state").find("protection: on\nrun: ended\nhow: ended (reset)\n"),
                  std::string::npos);
        return;
    }
    // The copy out is the board as the run left it, at another place.
    std::string moved = upload.out;
    for (size_t at; (at = moved.find((mount / "board").string())) != std::string::npos;) {
        moved.replace(at, (mount / "board").string().size(), board.string());
    }
    upload.out = moved;
    expect_one_board(board, upload, f.file, std::strerror(ENOSPC), images);
}

INSTANTIATE_TEST_SUITE_P(
    ThreePoints, SmallFilesystem,
    ::testing::Values(FullFilesystem{"full_at_the_start", 16 * 1024, folder_status, "old-image.bin"},
                      FullFilesystem{"full_after_the_old_image", 160 * 1024, folder_status, "new-image.bin"},
                      FullFilesystem{"full_once_both_images_are_kept", 256 * 1024, 3, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
