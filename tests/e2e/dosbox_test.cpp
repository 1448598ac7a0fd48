// T29FLASH.COM in DOSBox, whose DOS and BIOS were written by others: it
// must start, draw its title and menu, refuse the board (DOSBox has no PCI,
// so no Triton bridge), take exactly one new key and leave with code 0,
// the video mode and both vectors put back. LAUNCH.COM plays the keyboard
// and keeps what the program left behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "board_run.h"

namespace {

namespace fs = std::filesystem;

constexpr int run_limit_s = 60;  // a normal run takes about a second
constexpr size_t screen_bytes = 4002;

constexpr const char* dosbox_conf = R"([cpu]
core=normal
cputype=auto
[mixer]
nosound=true
[sblaster]
sbtype=none
[gus]
gus=false
[speaker]
pcspeaker=false
tandy=off
disney=false
[midi]
mpu401=none
mididevice=none
[joystick]
joysticktype=none
[serial]
serial1=disabled
serial2=disabled
serial3=disabled
serial4=disabled
[dos]
ems=false
[autoexec]
mount c "DRIVE"
c:
LAUNCH.COM
exit
)";

std::vector<uint8_t> read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t dword(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

bool have_dosbox() { return std::system("command -v dosbox >/dev/null 2>&1") == 0; }

// What LAUNCH.COM wrote (see launcher.S for the layout of OUT.BIN).
struct DosboxRun {
    std::vector<uint8_t> out;
    std::vector<uint8_t> screens;
    std::string log;
};

DosboxRun run_in_dosbox(const fs::path& dir, const std::vector<uint16_t>& keys) {
    const fs::path drive = dir / "c";
    fs::create_directories(drive);
    fs::copy_file(T29FLASH_COM, drive / "T29FLASH.COM");
    fs::copy_file(LAUNCH_COM, drive / "LAUNCH.COM");
    {
        std::ofstream k(drive / "KEYS.BIN", std::ios::binary);
        for (uint16_t code : keys) k.put(static_cast<char>(code & 0xFF)).put(static_cast<char>(code >> 8));
    }
    std::string conf = dosbox_conf;
    conf.replace(conf.find("DRIVE"), 5, drive.string());
    std::ofstream(dir / "dosbox.conf") << conf;
    const std::string command = "cd '" + dir.string() +
                                "' && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 5 " +
                                std::to_string(run_limit_s) + " dosbox -conf dosbox.conf </dev/null >dosbox.log 2>&1";
    (void)std::system(command.c_str());
    DosboxRun r;
    r.out = read_bytes(drive / "OUT.BIN");
    r.screens = read_bytes(drive / "SCREENS.BIN");
    const auto log = read_bytes(dir / "dosbox.log");
    r.log.assign(log.begin(), log.end());
    return r;
}

TEST(DosBox, refuses_the_board_takes_one_key_and_puts_mode_and_vectors_back) {
    if (!have_dosbox()) GTEST_SKIP() << "dosbox is not installed";
    e2e::TempDir dir;
    const DosboxRun r = run_in_dosbox(dir.path(), {0x011B});  // Esc
    ASSERT_EQ(r.out.size(), 25u) << "LAUNCH.COM left no record; DOSBox said:\n" << r.log;
    EXPECT_EQ(r.out[21], 0) << "EXEC failed";
    EXPECT_EQ(r.out[24], 0) << "the program asked for a second key: it did not refuse the board";
    EXPECT_EQ(r.out[18], 1) << "the program never called INT 21h 4Ch";
    EXPECT_EQ(r.out[17], 0) << "exit code given to 4Ch";
    EXPECT_EQ(r.out[19], 0) << "exit code seen by the parent";
    EXPECT_EQ(r.out[20], 0) << "ended by 4Ch, not by Ctrl-C or a critical error";
    EXPECT_EQ(r.out[22], 1) << "keys taken";
    EXPECT_EQ(r.out[16], r.out[23]) << "video mode at exit against the mode before";
    EXPECT_EQ(dword(r.out, 8), dword(r.out, 0)) << "INT 23h at exit";
    EXPECT_EQ(dword(r.out, 12), dword(r.out, 4)) << "INT 24h at exit";

    ASSERT_EQ(r.screens.size(), screen_bytes);
    auto cell = [&](int row, int column) { return r.screens[2 * (row * 80 + column)]; };
    auto attribute = [&](int row, int column) { return r.screens[2 * (row * 80 + column) + 1]; };
    EXPECT_EQ(r.screens[4000] << 8 | r.screens[4001], 2000) << "the cursor is hidden at cell 2000";

    // Cell by cell: the screen of the same refusal on the board.
    e2e::TempDir board;
    const e2e::BoardRun reference = e2e::run_script(board.path(), "Esc", {"--bridge", "none"});
    ASSERT_EQ(reference.screens.size(), 1u) << reference.out << reference.err;
    const e2e::Screen& s = reference.screens[0];
    ASSERT_EQ(s.text(17, 12, 56), "This program can only be used with a Triton motherboard.");
    for (int row = 0; row < 25; ++row) {
        for (int column = 0; column < 80; ++column) {
            ASSERT_EQ(cell(row, column), static_cast<uint8_t>(s.rows[row][column])) << row << "," << column;
            ASSERT_EQ(attribute(row, column), s.attribute(row, column)) << row << "," << column;
        }
    }
}

}  // namespace
