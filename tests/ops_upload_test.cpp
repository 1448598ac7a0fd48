// Upload: the BIOS files it refuses before the flash is touched, the
// install, and the restart after it.
#include "operations/operations.h"
#include "ops_fixture.h"

namespace {
constexpr const char* bad_size = "Not installed.  BIOS filesize is wrong.";
constexpr const char* not_found = "Not installed.  BIOS file cannot be found.";
constexpr const char* disk_error = "Disk error.  The BIOS was not installed.";
}  // namespace

class UploadTest : public OpsTest {
protected:
    bool flash_untouched() { return first_flash_access() == m().trace().events().size(); }
};

TEST_F(UploadTest, files_of_a_wrong_size_are_refused_unread) {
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
        {"no such file", "none.bin", [] {}, not_found},
        {"no such directory", "nodir\\bios.bin", [] {}, disk_error},
        {"drive without a medium", "A:\\BIOS.BIN", [] {}, disk_error},
        {"failing read", "bios.bin", [this] { m().dos().faults().failing_read = 3; }, disk_error},
        {"short read", "bios.bin", [this] { m().dos().faults().short_read = 1; }, disk_error},
        {"critical error on the open", "bios.bin", [this] { m().dos().faults().critical_error = {0x3D, 1}; },
         disk_error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make_ops_board({});
        write_file("bios.bin", std::vector<uint8_t>(0x20000, 0x42));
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
    std::strcpy(state().backup_file_name, "backup.bin");
    keys_for("bios.bin", "n");
    ASSERT_TRUE(run_action(run_upload));
    EXPECT_STREQ(state().bios_file_name, "bios.bin");
    EXPECT_STREQ(state().backup_file_name, "backup.bin");
}
