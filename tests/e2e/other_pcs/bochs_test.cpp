// T29FLASH.COM in Bochs: a BIOS and a chipset written by others, and a
// processor that enforces real-mode segment limits, so a missing flat-mode
// switch or a word past a segment's end raises an exception there. No DOS:
// the floppy's loader (floppy_boot.S) starts the program as DOS would,
// plays the keyboard and reports through port 0E9h.
//
// As built, the program finds no Triton bridge at device 7 (Bochs' i430fx
// has its PCI-to-ISA bridge at device 1) and refuses the board. With the
// bridge's device moved to 1 it passes the bridge check, opens the BIOS
// write path, runs both identification passes on Bochs' flash, an Intel
// command-set part, and refuses it: the machine-level paths, run on an
// accurate processor.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "pc_player.h"
#include "tests/e2e/board_run.h"

namespace {

namespace fs = std::filesystem;

constexpr int bochs_limit_s = 30;  // a normal run takes about a second

// Deterministic (no host clock, a fixed date) and quiet (no sound, no
// mouse); the internal debugger stops before the first instruction, so the
// command file lets it run.
constexpr const char* bochsrc = R"(megs: 16
romimage: file=/usr/share/bochs/BIOS-bochs-latest
vgaromimage: file=/usr/share/bochs/VGABIOS-lgpl-latest
cpu: model=pentium, ips=60000000
clock: sync=none, time0=946681200
pci: enabled=1, chipset=i430fx
floppya: 1_44=floppy.img, status=inserted
boot: floppy
display_library: term
log: bochs.log
sound: waveoutdrv=dummy, waveindrv=dummy, midioutdrv=dummy
speaker: enabled=0
mouse: enabled=0
port_e9_hack: enabled=1
)";
constexpr const char* debugger_commands = "c\nquit\n";

bool have_bochs() { return std::system("command -v bochs >/dev/null 2>&1 && command -v script >/dev/null") == 0; }

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The text of the loader's report line "t29 WORD ...", or nothing.
std::string report(const std::string& out, const std::string& word) {
    const std::string mark = "t29 " + word + " ";
    const size_t at = out.find(mark);
    if (at == std::string::npos) return "";
    const size_t begin = at + mark.size();
    return out.substr(begin, out.find_first_of("\r\n", begin) - begin);
}

std::vector<uint8_t> from_hex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

struct BochsRun {
    e2e::PlayerRecord kept;
    std::string out;  // what Bochs printed, the loader's reports among it
    std::string log;  // Bochs' own log
    double wall_s = 0;
};

BochsRun run_in_bochs(const fs::path& dir, const fs::path& floppy) {
    fs::copy_file(floppy, dir / "floppy.img");
    std::ofstream(dir / "bochsrc") << bochsrc;
    std::ofstream(dir / "commands") << debugger_commands;
    // The term display wants a terminal: script gives it a pseudo-terminal,
    // and its type is ours to name, since a test's environment (a CI job's)
    // may name none.
    const std::string command = "cd '" + dir.string() + "' && TERM=xterm timeout -k 5 " +
                                std::to_string(bochs_limit_s) +
                                " script -qc 'bochs -q -f bochsrc -rc commands' /dev/null </dev/null >bochs.out 2>&1";
    const auto start = std::chrono::steady_clock::now();
    (void)std::system(command.c_str());
    BochsRun r;
    r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.out = slurp(dir / "bochs.out");
    r.log = slurp(dir / "bochs.log");
    r.kept.record = from_hex(report(r.out, "record"));
    r.kept.screens = from_hex(report(r.out, "screens"));
    return r;
}

// One run of a floppy: it must end through the loader with no exception
// and no DOS call the loader does not serve, the program refused to
// start after one key and left everything as it was.
BochsRun run_and_expect_refusal(const fs::path& floppy) {
    e2e::TempDir dir;
    BochsRun r = run_in_bochs(dir.path(), floppy);
    ::testing::Test::RecordProperty("bochs_wall_ms", static_cast<int>(r.wall_s * 1000));
    std::printf("Bochs ran %s in %.2f s\n", floppy.filename().c_str(), r.wall_s);
    EXPECT_EQ(report(r.out, "fault"), "") << "the processor raised an exception (vector, CS:IP)";
    EXPECT_EQ(report(r.out, "unserved"), "") << "an INT 21h function the loader does not serve (AX)";
    EXPECT_EQ(r.out.find("t29 floppy"), std::string::npos) << "the loader could not read the floppy";
    EXPECT_NE(r.out.find("Shutdown port: shutdown requested"), std::string::npos) << "Bochs did not end by the loader";
    EXPECT_EQ(r.kept.record.size(), e2e::player_record_bytes) << "the loader left no record; Bochs said:\n" << r.out;
    e2e::expect_refused_after_one_key(r.kept);
    EXPECT_EQ(r.kept.screens.size(), e2e::player_screen_bytes);
    return r;
}

TEST(Bochs, refuses_the_board_without_a_triton_bridge_at_device_7) {
    if (!have_bochs()) GTEST_SKIP() << "bochs is not installed";
    const BochsRun r = run_and_expect_refusal(BOCHS_FLOPPY);
    e2e::expect_screen_as_on_board(r.kept, {"--bridge", "none"}, 12,
                                   "This program can only be used with a Triton motherboard.");
}

TEST(Bochs, with_the_bridge_at_device_1_identifies_the_flash_and_refuses_the_part) {
    if (!have_bochs()) GTEST_SKIP() << "bochs is not installed";
    const BochsRun r = run_and_expect_refusal(BOCHS_FLOPPY_BRIDGE_1);
    e2e::expect_screen_as_on_board(r.kept, {"--chip", "unknown"}, 13,
                                   "This program can only be used with 29C010 Flash BIOS.");
    // Bochs' bridge logs each write of the two decode bits of 0x4E that it
    // does not model: the program opened the BIOS write path of the bridge
    // it identified (0x44 set), then put the register back.
    const size_t opened = r.log.find("BIOS enable switches not supported (lower=1");
    EXPECT_NE(opened, std::string::npos) << r.log;
    EXPECT_NE(r.log.find("BIOS enable switches not supported (lower=0", opened), std::string::npos) << r.log;
}

// What makes "no exception" above mean something: a read past a segment's
// limit reaches the loader's INT 0Dh, which names it, where it happened,
// and ends the run before the program can go on.
TEST(Bochs, a_read_past_the_segment_limit_is_reported_as_a_fault) {
    if (!have_bochs()) GTEST_SKIP() << "bochs is not installed";
    e2e::TempDir dir;
    const BochsRun r = run_in_bochs(dir.path(), BOCHS_FLOPPY_PAST_LIMIT);
    EXPECT_EQ(report(r.out, "fault"), "0D 2000:0106") << r.out;  // the read, after a 6-byte MOV at 0100h
    EXPECT_EQ(report(r.out, "record"), "") << "the probe went on past the read";
}

}  // namespace
