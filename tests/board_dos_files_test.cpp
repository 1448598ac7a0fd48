// The board's DOS file calls, driven through INT 21h as a program makes them.
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "board_fixture.h"

namespace {

namespace fs = std::filesystem;
using platform::Regs;

constexpr uint16_t name_segment = 0x2000;
constexpr uint16_t buffer_segment = 0x3000;

class DosTest : public BoardTest {
protected:
    fs::path folder() { return m().dos().folder(); }

    void put_file(const std::string& relative, const std::string& bytes) {
        fs::create_directories((folder() / relative).parent_path());
        std::ofstream(folder() / relative, std::ios::binary) << bytes;
    }
    std::string file_at(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    Regs call(uint8_t function, uint8_t al = 0) {
        Regs r;
        r.eax = platform::reg_word(function, al);
        return r;
    }
    Regs named(uint8_t function, const std::string& name, uint8_t al = 0) {
        std::memcpy(m().memory().pointer(board::Memory::linear(name_segment, 0)), name.c_str(), name.size() + 1);
        Regs r = call(function, al);
        r.ds = name_segment;
        r.edx = 0;
        m().int21(r);
        return r;
    }
    Regs with_handle(uint8_t function, uint16_t handle, uint16_t count = 0, uint8_t al = 0) {
        Regs r = call(function, al);
        r.ebx = handle;
        r.ecx = count;
        r.ds = buffer_segment;
        r.edx = 0;
        m().int21(r);
        return r;
    }
    static bool ok(const Regs& r) { return (r.flags & platform::flag_carry) == 0; }
    static uint16_t ax(const Regs& r) { return static_cast<uint16_t>(r.eax); }
    // The error code of a failed call, 0 when it succeeded.
    static uint16_t error(const Regs& r) { return ok(r) ? 0 : ax(r); }

    uint16_t open(const std::string& name, uint8_t access = 0) {
        const Regs r = named(0x3D, name, access);
        EXPECT_TRUE(ok(r)) << name;
        return ax(r);
    }
    uint16_t create(const std::string& name) {
        const Regs r = named(0x3C, name);
        EXPECT_TRUE(ok(r)) << name;
        return ax(r);
    }
    uint8_t* buffer() { return m().memory().pointer(board::Memory::linear(buffer_segment, 0)); }
    void set_buffer(const std::string& bytes) { std::memcpy(buffer(), bytes.data(), bytes.size()); }
};

}  // namespace

TEST_F(DosTest, create_write_seek_read_close) {
    const uint16_t h = create("new.bin");
    EXPECT_EQ(h, 5);  // 0 to 4 are the standard devices
    set_buffer("hello world");
    const Regs w = with_handle(0x40, h, 11);
    EXPECT_TRUE(ok(w));
    EXPECT_EQ(ax(w), 11);
    EXPECT_EQ(with_handle(0x3E, h).flags & platform::flag_carry, 0);
    EXPECT_EQ(file_at(folder() / "NEW.BIN"), "hello world");  // stored as DOS spells it

    const uint16_t r = open("NEW.bin");
    const Regs end = with_handle(0x42, r, 0, 2);
    EXPECT_EQ(ax(end), 11);
    EXPECT_EQ(end.edx & 0xFFFF, 0);
    with_handle(0x42, r, 0, 0);
    std::memset(buffer(), 0, 16);
    const Regs rd = with_handle(0x3F, r, 16);
    EXPECT_EQ(ax(rd), 11);  // up to the end of the file
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer()), 11), "hello world");
    EXPECT_EQ(ax(with_handle(0x3F, r, 16)), 0);    // at the end
    EXPECT_EQ(error(with_handle(0x40, r, 1)), 5);  // opened for reading
    EXPECT_EQ(m().dos().open_files(), 1u);
    with_handle(0x3E, r);
    EXPECT_EQ(m().dos().open_files(), 0u);
    EXPECT_EQ(error(with_handle(0x3F, r, 1)), 6);
    EXPECT_EQ(error(with_handle(0x3E, r)), 6);

    EXPECT_TRUE(ok(named(0x41, "c:\\NEW.BIN")));
    EXPECT_FALSE(fs::exists(folder() / "NEW.BIN"));
    EXPECT_EQ(error(named(0x41, "NEW.BIN")), 2);
}

TEST_F(DosTest, seek_reports_32_bit_positions) {
    put_file("big.bin", std::string(0x12345, 'x'));
    const uint16_t h = open("big.bin");
    const Regs end = with_handle(0x42, h, 0, 2);
    EXPECT_EQ((end.edx & 0xFFFF) << 16 | ax(end), 0x12345u);
}

TEST_F(DosTest, names_stay_inside_the_folder) {
    const fs::path outside = fs::path(::testing::TempDir()) / ("t29dos-outside-" + std::to_string(::getpid()));
    fs::create_directories(outside);
    std::ofstream(outside / "SECRET.BIN") << "secret";
    put_file("sub/File.Bin", "inner");
    put_file("Top.bin", "top");
    fs::create_directory_symlink(outside, folder() / "out");
    fs::create_symlink(outside / "SECRET.BIN", folder() / "leak.bin");
    fs::create_symlink(folder() / "Top.bin", folder() / "alias.bin");

    const struct {
        const char* name;
        uint16_t error;        // of the open; 0: opens
        const char* contents;  // what it opens
    } cases[] = {
        {"c:\\SUB\\file.bin", 0, "inner"},
        {"C:sub/FILE.BIN", 0, "inner"},
        {"\\top.bin", 0, "top"},
        {"sub\\..\\top.bin", 0, "top"},
        {".\\sub\\.\\file.bin", 0, "inner"},
        {"alias.bin", 0, "top"},               // a link that stays inside
        {"topxxxxxxxxxx.binary", 2, nullptr},  // cut to TOPXXXXX.BIN, which is not there
        {"..\\top.bin", 3, nullptr},
        {"sub\\..\\..\\top.bin", 3, nullptr},
        {"\\..\\SECRET.BIN", 3, nullptr},
        {"/tmp/SECRET.BIN", 3, nullptr},
        {"out\\SECRET.BIN", 3, nullptr},
        {"leak.bin", 5, nullptr},
        {"D:\\top.bin", 3, nullptr},  // no such drive
        {"missing\\top.bin", 3, nullptr},
        {"none.bin", 2, nullptr},
        {"sub", 5, nullptr},  // a directory
        {"sub\\", 3, nullptr},
        {"", 3, nullptr},
        {"t*.bin", 3, nullptr},
        {"a|b.bin", 5, nullptr},
        {"a.b.c", 5, nullptr},
        {"nul", 5, nullptr},
        {"..", 5, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Regs r = named(0x3D, c.name);
        EXPECT_EQ(error(r), c.error);
        if (c.contents == nullptr || !ok(r)) continue;
        const Regs rd = with_handle(0x3F, ax(r), 100);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer()), ax(rd)), c.contents);
        with_handle(0x3E, ax(r));
    }
    // Creating through a name never reaches outside either.
    EXPECT_EQ(error(named(0x3C, "out\\NEW.BIN")), 3);
    EXPECT_EQ(error(named(0x3C, "leak.bin")), 5);
    EXPECT_EQ(error(named(0x41, "leak.bin")), 5);
    EXPECT_EQ(file_at(outside / "SECRET.BIN"), "secret");
    EXPECT_FALSE(fs::exists(outside / "NEW.BIN"));
    const uint16_t h = create("longfilename.binary");
    with_handle(0x3E, h);
    EXPECT_TRUE(fs::exists(folder() / "LONGFILE.BIN"));
    fs::remove_all(outside);
}

TEST_F(DosTest, read_only_files_can_only_be_read) {
    put_file("ro.bin", "keep");
    fs::permissions(folder() / "ro.bin", fs::perms::owner_read | fs::perms::group_read);
    EXPECT_EQ(error(named(0x3C, "ro.bin")), 5);
    EXPECT_EQ(error(named(0x3D, "ro.bin", 1)), 5);
    EXPECT_EQ(error(named(0x3D, "ro.bin", 2)), 5);
    EXPECT_EQ(error(named(0x41, "ro.bin")), 5);
    EXPECT_EQ(error(named(0x3D, "ro.bin", 3)), 12);  // no such access code
    EXPECT_EQ(file_at(folder() / "ro.bin"), "keep");
    with_handle(0x3E, open("ro.bin"));
}

TEST_F(DosTest, handle_table_runs_out) {
    put_file("a.bin", "a");
    for (int i = 5; i < 20; ++i) EXPECT_EQ(open("a.bin"), i);
    EXPECT_EQ(error(named(0x3D, "a.bin")), 4);
    EXPECT_EQ(error(named(0x3C, "b.bin")), 4);
}

TEST_F(DosTest, full_disk_gives_short_writes) {
    m().dos().faults().free_bytes = 40000;
    const uint16_t h = create("full.bin");
    set_buffer(std::string(32768, 'z'));
    EXPECT_EQ(ax(with_handle(0x40, h, 32768)), 32768);
    const Regs second = with_handle(0x40, h, 32768);
    EXPECT_TRUE(ok(second));  // DOS reports a full disk only by the count
    EXPECT_EQ(ax(second), 40000 - 32768);
    EXPECT_EQ(ax(with_handle(0x40, h, 10)), 0);
    with_handle(0x3E, h);
    EXPECT_EQ(fs::file_size(folder() / "FULL.BIN"), 40000u);
    // Deleting it gives its room back.
    named(0x41, "full.bin");
    EXPECT_EQ(m().dos().faults().free_bytes, 40000u);
}

TEST_F(DosTest, failing_and_short_reads_pick_their_call) {
    put_file("data.bin", std::string(300, 'd'));
    m().dos().faults().short_read = 2;
    m().dos().faults().failing_read = 3;
    const uint16_t h = open("data.bin");
    EXPECT_EQ(ax(with_handle(0x3F, h, 100)), 100);
    EXPECT_EQ(ax(with_handle(0x3F, h, 100)), 50);
    EXPECT_EQ(error(with_handle(0x3F, h, 100)), 30);  // read fault
    EXPECT_EQ(ax(with_handle(0x3F, h, 100)), 100);
}

TEST_F(DosTest, critical_error_asks_the_program_and_fails_the_call) {
    std::vector<Regs> asked;
    uint8_t answer = 3;
    m().call_program_handler = [&](uint8_t vector, Regs& r) {
        EXPECT_EQ(vector, 0x24);
        asked.push_back(r);
        r.eax = (r.eax & ~0xFFu) | answer;
    };
    // A drive without a medium: "not ready" on drive A.
    EXPECT_EQ(error(named(0x3D, "a:\\bios.bin")), 83);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(platform::reg_low(asked[0].eax), 0);          // drive A
    EXPECT_EQ(asked[0].edi & 0xFF, 0x02);                   // not ready
    EXPECT_EQ(platform::reg_high(asked[0].eax) & 0x80, 0);  // a disk error
    EXPECT_NE(platform::reg_high(asked[0].eax) & 0x08, 0);  // fail is allowed

    // An injected one on the second write: write-protected on drive C.
    m().dos().faults().critical_error = {0x40, 2};
    const uint16_t h = create("x.bin");
    EXPECT_TRUE(ok(with_handle(0x40, h, 10)));
    EXPECT_EQ(error(with_handle(0x40, h, 10)), 83);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].eax & 0xFF, 2u);                     // drive C
    EXPECT_EQ(platform::reg_high(asked[1].eax) & 0x01, 1);  // while writing
    EXPECT_EQ(asked[1].edi & 0xFF, 0x00);                   // write-protected
    EXPECT_EQ(fs::file_size(folder() / "X.BIN"), 10u);

    answer = 2;  // abort: DOS would end the program
    EXPECT_THROW(named(0x3C, "b:x.bin"), board::Fault);
}

TEST_F(DosTest, ctrl_c_runs_the_handler_and_the_call_goes_on) {
    put_file("c.bin", "abc");
    int asked = 0;
    bool clear_carry = true;
    m().call_program_handler = [&](uint8_t vector, Regs& r) {
        EXPECT_EQ(vector, 0x23);
        ++asked;
        if (clear_carry) r.flags &= ~platform::flag_carry;
    };
    m().dos().faults().ctrl_c = {0x3F, 1};
    const uint16_t h = open("c.bin");
    EXPECT_EQ(ax(with_handle(0x3F, h, 3)), 3);
    EXPECT_EQ(asked, 1);
    m().dos().faults().ctrl_c = {0x3E, 1};
    clear_carry = false;
    EXPECT_THROW(with_handle(0x3E, h), board::Fault);
}

TEST_F(DosTest, a_transfer_may_not_cross_its_segment) {
    const uint16_t h = create("x.bin");
    Regs r = call(0x40);
    r.ebx = h;
    r.ecx = 0x8000;
    r.ds = buffer_segment;
    r.edx = 0x8001;
    EXPECT_THROW(m().int21(r), board::Fault);
}

TEST(DosFolder, a_named_folder_is_kept_and_a_fresh_one_is_removed) {
    const fs::path named = fs::path(::testing::TempDir()) / ("t29dos-named-" + std::to_string(::getpid()));
    fs::path fresh;
    {
        board::Config config;
        config.dos.folder = named.string();
        board::Machine with_folder(config);
        board::Machine plain;
        fresh = plain.dos().folder();
        EXPECT_TRUE(fs::is_directory(fresh));
        EXPECT_NE(fs::canonical(named), fresh);
        std::ofstream(named / "KEEP.BIN") << "k";
    }
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_TRUE(fs::exists(named / "KEEP.BIN"));
    fs::remove_all(named);
}
