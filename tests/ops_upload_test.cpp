// Upload: the BIOS files it refuses before the flash is touched, the
// install, and the restart after it.
#include "ops_fixture.h"
#include "program/operations/operations.h"

namespace {
constexpr const char* bad_size = "Not installed.  BIOS filesize is wrong.";
constexpr const char* upload_not_found = "Not installed.  BIOS file cannot be found.";
constexpr const char* upload_disk_error = "Disk error.  The BIOS was not installed.";
}  // namespace

class UploadTest : public OpsTest {
protected:
    // first_flash_access() gives an index into the trace, and the length of the trace when there
    // is no access, so equality means the flash was left alone.
    bool flash_untouched() { return first_flash_access() == m().trace().events().size(); }
};

TEST_F(UploadTest, files_of_a_wrong_size_are_refused_unread) {
    // Each size breaks a rule of its own: 1023 and 65537 are no multiples of 1024, 132096 is one
    // (129 * 1024) but lies 1024 bytes above the flash's 0x20000, and 0 is a multiple with nothing
    // to install.
    for (size_t size : {size_t{1023}, size_t{65537}, size_t{132096}, size_t{0}}) {
        SCOPED_TRACE(size);
        make_ops_board({});
        const auto before = m().flash().contents();
        write_file("bios.bin", std::vector<uint8_t>(size, 0x42));
        keys_for("bios.bin", "y ");
        ASSERT_TRUE(run_action(run_upload));
        EXPECT_EQ(only_result(), bad_size);
        EXPECT_TRUE(calls(0x3F).empty());
        EXPECT_TRUE(flash_untouched());
        EXPECT_EQ(m().flash().contents(), before);
        // The count was taken with the screen, at the last key wait, so the file has to be closed
        // before the result is shown.
        EXPECT_EQ(screens.back().open_files, 0u);
        expect_menu_line_back();
    }
}

TEST_F(UploadTest, files_that_cannot_be_opened_or_read) {
    struct Case {
        const char* what;
        const char* name;
        std::function<void()> setup;
        const char* result;
    };
    const Case cases[] = {
        {"no such file", "none.bin", [] {}, upload_not_found},
        {"no such directory", "nodir\\bios.bin", [] {}, upload_disk_error},
        {"drive without a medium", "A:\\BIOS.BIN", [] {}, upload_disk_error},
        {"failing read", "bios.bin", [this] { m().dos().faults().failing_read = 3; }, upload_disk_error},
        {"short read", "bios.bin", [this] { m().dos().faults().short_read = 1; }, upload_disk_error},
        {"critical error on the open", "bios.bin",
         [this] {
             m().dos().faults().critical_error = {0x3D, 1};
         },
         upload_disk_error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make_ops_board({});
        // 0x20000 bytes is a size that installs, so a refusal here comes from the name or the
        // fault and not from the size.
        write_file("bios.bin", std::vector<uint8_t>(0x20000, 0x42));
        // Run after the board is made, because m() must then be the machine of this case; a fault
        // set earlier would belong to the one before.
        c.setup();
        keys_for(c.name, "y ");
        ASSERT_TRUE(run_action(run_upload));
        EXPECT_EQ(only_result(), c.result);
        EXPECT_TRUE(flash_untouched());
        EXPECT_EQ(screens.back().open_files, 0u);
        EXPECT_TRUE(m().cpu().interrupts_enabled);
        expect_menu_line_back();
    }
}

TEST_F(UploadTest, ends_at_once_without_a_name_or_a_yes) {
    using namespace board::keys;
    // 0x1E61 is the letter a, scan code in the high byte and ASCII in the low one. The three runs
    // leave by Escape while the name is typed, by Enter on an empty name, and by Escape at the
    // yes-or-no question after a name was given.
    const std::vector<uint16_t> cases[] = {{0x1E61, escape}, {enter}, {0x1E61, enter, escape}};
    for (const auto& keys : cases) {
        make_ops_board({});
        for (uint16_t k : keys) m().keyboard().press(k);
        ASSERT_TRUE(run_action(run_upload));
        EXPECT_FALSE(shown(19, "Please Wait..."));
        EXPECT_TRUE(m().dos().calls().empty());
        EXPECT_TRUE(results().empty());
        expect_menu_line_back();
    }
}

TEST_F(UploadTest, the_name_is_its_own) {
    // A different name in the other field would show up a shared buffer, as typing bios.bin would
    // overwrite it. The typed name is kept although the answer is n.
    std::strcpy(state().backup_file_name, "backup.bin");
    keys_for("bios.bin", "n");
    ASSERT_TRUE(run_action(run_upload));
    EXPECT_STREQ(state().bios_file_name, "bios.bin");
    EXPECT_STREQ(state().backup_file_name, "backup.bin");
}

namespace {

board::Config fast_flash() {
    board::Config c;
    c.flash.fast_write_cycle = true;
    return c;
}

// Since 1024 * 31 is a multiple of 256, the first term repeats in each 1 KB block; adding i >> 10
// makes the blocks differ, so a swapped or shifted block is noticed. With seed 7, byte 0 is 7,
// byte 1 is 38 and byte 1024 is 8.
std::vector<uint8_t> upload_pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 10));
    return v;
}

}  // namespace

TEST_F(UploadTest, installed_images_land_at_the_top_with_0xff_below_and_the_machine_restarts) {
    struct Case {
        size_t size;
        std::vector<uint16_t> chunks;
    };
    // A read asks for at most 0x8000 bytes and the last one just for the rest: 66560 is 2 * 32768
    // + 1024.
    const Case cases[] = {
        {0x20000, {0x8000, 0x8000, 0x8000, 0x8000}},
        {0x10000, {0x8000, 0x8000}},
        {66560, {0x8000, 0x8000, 1024}},
        {1024, {1024}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        make_ops_board(fast_flash());
        const auto image = upload_pattern(c.size, 7);
        write_file("bios.bin", image);
        keys_for("bios.bin", "y ");  // the key after y restarts the machine
        EXPECT_FALSE(run_action(run_upload));
        EXPECT_EQ(ended.kind, board::RunEnded::Kind::reset);
        std::vector<uint8_t> expected(0x20000 - c.size, 0xFF);
        expected.insert(expected.end(), image.begin(), image.end());
        EXPECT_TRUE(m().flash().contents() == expected);
        const auto reads = calls(0x3F);
        ASSERT_EQ(reads.size(), c.chunks.size());
        for (size_t i = 0; i < reads.size(); ++i) EXPECT_EQ(reads[i].count, c.chunks[i]);
        // 0x3E is the DOS close. It has to come before the first flash access, so the whole image
        // is in memory by then.
        EXPECT_LT(last_dos_call(0x3E), first_flash_access());
        EXPECT_EQ(m().dos().open_files(), 0u);
    }
}

namespace {

// "out8 70 8E", "in8 64", "delay" for the write to 0xEB.
std::string port_line(const board::TraceEvent& e) {
    char b[40];
    if (e.kind == board::TraceEvent::Kind::port_write) {
        if (e.address == 0xEB) return "delay";
        std::snprintf(b, sizeof b, "out%d %X %X", 8 * e.width, e.address, e.value);
    } else if (e.kind == board::TraceEvent::Kind::port_read) {
        std::snprintf(b, sizeof b, "in%d %X", 8 * e.width, e.address);
    } else {
        return "other";
    }
    return b;
}

}  // namespace

TEST_F(UploadTest, restart_stops_floppies_clears_cmos_drains_keys_and_waits_for_a_new_one) {
    make_ops_board(fast_flash());
    auto& cmos = m().cmos().bytes();
    // With bit 7 set no location starts at 0, so a cleared one can be told from one left alone:
    // 0x10 holds 0x90 and must become 0, 0x32 holds 0xB2 and must keep it.
    for (size_t i = 0; i < cmos.size(); ++i) cmos[i] = static_cast<uint8_t>(0x80 | i);
    const auto before = cmos;
    write_file("bios.bin", upload_pattern(0x20000, 3));
    keys_for("bios.bin", "y ");
    // Two keys typed while the flash was being written.
    m().kbc().keyboard_sends(0x1E);
    m().kbc().keyboard_sends(0x9E);
    // Each key wait overwrites this, so after the run it is the trace length at the last one, the
    // wait for the restart key. It parts the status reads before that key from those after it.
    size_t trace_at_key = 0;
    // After the fixture's own, which records the screen.
    board::Listener keys_seen(m());
    keys_seen.on_key_wait = [&] { trace_at_key = m().trace().events().size(); };
    EXPECT_FALSE(run_action(run_upload));
    ASSERT_EQ(ended.kind, board::RunEnded::Kind::reset);

    // What the user sees while the machine waits for the key.
    const Screen& waiting = screens.back();
    EXPECT_EQ(trimmed(waiting.at(19)), "             Result:  Success.  The new BIOS is installed in Flash.");
    EXPECT_EQ(trimmed(waiting.at(21)), "                      Press any key to restart your computer...");
    EXPECT_EQ(waiting.at(17).substr(11, 19), "Filename:  bios.bin");  // rows 17 and 18 stay
    EXPECT_EQ(waiting.at(18).substr(13, 7), "Upload:");

    for (size_t i = 0; i < cmos.size(); ++i) {
        const bool kept = i <= 0x0D || i == 0x32;
        EXPECT_EQ(cmos[i], kept ? before[i] : 0) << std::hex << i;
    }

    const auto& events = m().trace().events();
    // Index of the first restart step, the write of 0 to the floppy controller's output register
    // at 0x3F2. If there is none, the search ends at the trace length and the assertion stops the
    // test.
    size_t start = 0;
    while (start < events.size() && port_line(events[start]) != "out8 3F2 0") ++start;
    ASSERT_LT(start, events.size());
    EXPECT_GT(start, last_flash_access());
    std::vector<std::string> expected = {"out8 3F2 0", "out8 372 0"};
    // Port 0x70 takes the location with bit 7 set, which keeps NMI masked, and 0x71 takes the
    // data: 0x0E goes out as 8E. That makes 113 locations with four lines each.
    for (int location = 0x0E; location <= 0x7F; ++location) {
        if (location == 0x32) continue;
        char b[16];
        std::snprintf(b, sizeof b, "out8 70 %X", location | 0x80);
        expected.insert(expected.end(), {b, "delay", "out8 71 0", "delay"});
    }
    // Two bytes drained, each followed by 65536 delays, then the buffer is empty.
    for (int key = 0; key < 2; ++key) {
        expected.insert(expected.end(), {"in8 64", "delay", "in8 60"});
        expected.insert(expected.end(), 65536, "delay");
    }
    expected.insert(expected.end(), {"in8 64", "delay"});
    std::vector<std::string> got;
    // Cut at the expected length, since the number of polls that follow is not fixed; a trace that
    // is too short gives a shorter list and fails.
    for (size_t i = start; i < events.size() && got.size() < expected.size(); ++i) got.push_back(port_line(events[i]));
    EXPECT_TRUE(got == expected);

    // The wait: status reads only, empty until the key was pressed, until
    // the new key's byte is there; the byte itself is never read.
    ASSERT_GT(trace_at_key, start + expected.size());
    std::vector<std::string> tail;
    const board::TraceEvent* last_status = nullptr;
    for (size_t i = start + expected.size(); i < events.size(); ++i) {
        const std::string l = port_line(events[i]);
        if (l == "in8 64") {
            if (i < trace_at_key) {
                // Bit 0 of the status says that a byte is ready, so it has to be clear until the
                // key arrives.
                EXPECT_EQ(events[i].value & 0x01, 0u);
            }
            last_status = &events[i];
        } else if (l != "delay") {
            tail.push_back(l);
        }
    }
    ASSERT_NE(last_status, nullptr);
    EXPECT_EQ(last_status->value & 0x01, 1u);
    // 0xCF9 is the chipset's reset control: writing 0 first gives bit 2 the rise from 0 to 1 that
    // triggers the reset, and bit 1 selects its kind.
    const std::vector<std::string> reset = {"out8 CF9 0", "out8 CF9 6"};
    EXPECT_EQ(tail, reset);
    for (size_t i = start; i < events.size(); ++i) ASSERT_FALSE(events[i].interrupts_enabled);
    // After the install the keyboard is read only at the controller.
    for (size_t i = first_flash_access(); i < events.size(); ++i) {
        ASSERT_FALSE(events[i].kind == board::TraceEvent::Kind::interrupt_call && events[i].address == 0x16);
    }
}

TEST_F(UploadTest, a_failed_install_shows_the_unchanged_line_with_interrupts_on) {
    board::Config c = fast_flash();
    c.flash.faults.failing_passes = 1;
    c.flash.faults.corrupt_offset = 0x10000;
    make_ops_board(c);
    const auto before = m().flash().contents();
    write_file("bios.bin", upload_pattern(0x20000, 9));
    keys_for("bios.bin", "y ");
    ASSERT_TRUE(run_action(run_upload));
    EXPECT_EQ(only_result(), "Not installed.  Original bios image unchanged.");
    EXPECT_TRUE(m().flash().contents() == before);
    // The first BIOS call after the install, the result's key wait, finds
    // interrupts enabled already.
    const auto& events = m().trace().events();
    size_t i = last_flash_access();
    while (i < events.size() && events[i].kind != board::TraceEvent::Kind::interrupt_call) ++i;
    ASSERT_LT(i, events.size());
    EXPECT_EQ(events[i].address, 0x16u);
    EXPECT_TRUE(events[i].interrupts_enabled);
    EXPECT_TRUE(m().cpu().interrupts_enabled);
    expect_menu_line_back();
}
