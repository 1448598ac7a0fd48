// T29FLASH.COM in DOSBox, whose DOS and BIOS were written by others: it
// must start, draw its title and menu, refuse the board (DOSBox has no PCI,
// so no Triton bridge), take exactly one new key and leave with code 0,
// the video mode and both vectors put back. LAUNCH.COM plays the keyboard
// and keeps what the program left behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "pc_player.h"
#include "tests/e2e/board_run.h"

namespace {

namespace fs = std::filesystem;

constexpr int dosbox_limit_s = 60;  // a normal run takes about a second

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

bool have_dosbox() { return std::system("command -v dosbox >/dev/null 2>&1") == 0; }

// What LAUNCH.COM wrote, and what DOSBox said.
struct DosboxRun {
    e2e::PlayerRecord kept;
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
    const std::string command =
        "cd '" + dir.string() + "' && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 5 " +
        std::to_string(dosbox_limit_s) + " dosbox -conf dosbox.conf </dev/null >dosbox.log 2>&1";
    (void)std::system(command.c_str());
    DosboxRun r;
    r.kept.record = e2e::read_bytes(drive / "OUT.BIN");
    r.kept.screens = e2e::read_bytes(drive / "SCREENS.BIN");
    const auto log = e2e::read_bytes(dir / "dosbox.log");
    r.log.assign(log.begin(), log.end());
    return r;
}

TEST(DosBox, refuses_the_board_takes_one_key_and_puts_mode_and_vectors_back) {
    if (!have_dosbox()) GTEST_SKIP() << "dosbox is not installed";
    e2e::TempDir dir;
    const DosboxRun r = run_in_dosbox(dir.path(), {0x011B});  // Esc
    ASSERT_EQ(r.kept.record.size(), e2e::player_record_bytes) << "LAUNCH.COM left no record; DOSBox said:\n" << r.log;
    e2e::expect_refused_after_one_key(r.kept);
    ASSERT_EQ(r.kept.screens.size(), e2e::player_screen_bytes);
    e2e::expect_screen_as_on_board(r.kept, {"--bridge", "none"}, 12,
                                   "This program can only be used with a Triton motherboard.");
}

}  // namespace
