// Backup: the file it writes, the overwrite question, and its disk errors.
#include "ops_fixture.h"
#include "program/operations/operations.h"

namespace {
constexpr const char* completed = "Backup completed successfully.";
constexpr const char* backup_disk_error = "Disk error.  Backup file not generated.";
}  // namespace

TEST_F(OpsTest, backup_to_a_new_name_writes_the_flash_in_four_chunks) {
    keys_for("new.bin", "y ");
    ASSERT_TRUE(run_action(run_backup));
    EXPECT_EQ(only_result(), completed);
    EXPECT_EQ(read_file("NEW.BIN"), flash_top(0x20000));
    EXPECT_FALSE(shown(19, "Overwrite?"));

    const auto writes = calls(0x40);
    ASSERT_EQ(writes.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(writes[i].count, 0x8000);
        EXPECT_EQ(writes[i].address, state().working_buffer + i * 0x8000);
    }
    // Created before the flash is read, written after it.
    EXPECT_LT(first_dos_call(0x3C), first_flash_access());
    EXPECT_GT(first_dos_call(0x40), last_flash_access());
    EXPECT_EQ(screens.back().open_files, 0u);  // closed before the result
    expect_menu_line_back();
    EXPECT_STREQ(state().backup_file_name, "new.bin");
}

TEST_F(OpsTest, backup_over_an_existing_file_asks_first) {
    struct Case {
        uint16_t answer;
        bool replaced;
    };
    const Case cases[] = {{0x1559, true},  {0x1579, true},  {0x314E, false}, {0x316E, false},
                          {0x011B, false}, {0x3920, false}, {0x1C0D, false}};
    const std::vector<uint8_t> old(1000, 0x5A);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        make_ops_board({});
        write_file("old.bin", old);
        keys_for("OLD.BIN", "y");
        m().keyboard().press(c.answer);
        m().keyboard().press(board::keys::space);
        const bool returned = run_action(run_backup);
        ASSERT_TRUE(returned || !c.replaced);
        ASSERT_TRUE(shown(19, "Backup file already exists.  Overwrite? (y/n) "));
        // The question waits right after itself.
        bool waited_after_question = false;
        for (const auto& s : screens) waited_after_question |= s.cursor_cell == 19 * 80 + 68;
        EXPECT_TRUE(waited_after_question);
        if (c.replaced) {
            EXPECT_EQ(only_result(), completed);
            EXPECT_EQ(read_file("old.bin"), flash_top(0x20000));
        } else {
            // The key after the answer is left over: the menu would read it.
            EXPECT_EQ(m().keyboard().keys_left(), 1u);
            EXPECT_TRUE(results().empty());
            EXPECT_EQ(read_file("old.bin"), old);
            EXPECT_TRUE(calls(0x3C).empty());
            expect_menu_line_back();
        }
    }
}

TEST_F(OpsTest, backup_disk_errors_leave_no_new_file) {
    struct Case {
        const char* what;
        std::string name;
        std::function<void()> setup;
        const char* answers;  // after the commence prompt
        bool question;
        bool created;      // the create succeeded
        const char* left;  // host file afterwards, nullptr: none
    };
    const std::vector<uint8_t> kept(10, 0x11);
    const Case cases[] = {
        {"read-only file", "ro.bin",
         [&] {
             write_file("ro.bin", kept);
             std::filesystem::permissions(host("ro.bin"), std::filesystem::perms::owner_read);
         },
         "y ", true, false, "ro.bin"},
        {"full disk", "full.bin", [this] { m().dos().faults().free_bytes = 100000; }, " ", false, true, nullptr},
        {"critical error on a write", "crit.bin",
         [this] {
             m().dos().faults().critical_error = {0x40, 3};
         },
         " ", false, true, nullptr},
        {"directory that does not exist", "nodir\\x.bin", [] {}, " ", false, false, nullptr},
        {"drive without a medium", "a:x.bin", [] {}, " ", false, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make_ops_board({});
        c.setup();
        keys_for(c.name, std::string("y") + c.answers);
        ASSERT_TRUE(run_action(run_backup));
        EXPECT_EQ(only_result(), backup_disk_error);
        EXPECT_EQ(shown(19, "Overwrite?"), c.question);
        const auto creates = calls(0x3C);
        EXPECT_EQ(creates.size() == 1 && creates[0].ok, c.created);
        EXPECT_EQ(screens.back().open_files, 0u);
        if (c.left != nullptr) {
            EXPECT_EQ(read_file(c.left), kept);
        } else {
            EXPECT_TRUE(std::filesystem::is_empty(m().dos().folder()));
        }
        if (c.created) {
            // Closed, then deleted by its name.
            const auto deletes = calls(0x41);
            ASSERT_EQ(deletes.size(), 1u);
            EXPECT_EQ(deletes[0].name, c.name);
            EXPECT_LT(last_dos_call(0x3E), first_dos_call(0x41));
        }
        expect_menu_line_back();
    }
}

TEST_F(OpsTest, backup_ends_at_once_without_a_name_or_a_yes) {
    struct Case {
        const char* what;
        std::vector<uint16_t> keys;
        bool prompted;
    };
    using namespace board::keys;
    const Case cases[] = {
        {"Esc in the editor", {0x1E61, escape}, false},
        {"empty name", {enter}, false},
        {"commence declined", {0x1E61, enter, 0x314E}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make_ops_board({});
        for (uint16_t k : c.keys) m().keyboard().press(k);
        ASSERT_TRUE(run_action(run_backup));
        EXPECT_EQ(shown(18, "Backup:"), c.prompted);
        EXPECT_FALSE(shown(19, "Please Wait..."));
        EXPECT_TRUE(m().dos().calls().empty());
        EXPECT_TRUE(results().empty());
        expect_menu_line_back();
    }
}

TEST_F(OpsTest, ctrl_c_during_the_backup_does_not_stop_it) {
    m().dos().faults().ctrl_c = {0x40, 2};
    keys_for("c.bin", "y ");
    ASSERT_TRUE(run_action(run_backup));
    EXPECT_EQ(only_result(), completed);
    EXPECT_EQ(read_file("C.BIN").size(), 0x20000u);
}
