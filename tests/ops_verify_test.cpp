// Verify: what it reads, in which chunks, and what it says.
#include "ops_fixture.h"
#include "program/operations/operations.h"

namespace {
constexpr const char* ok = "Flash compared OK with backup file.";
constexpr const char* mismatch = "Failure!  Backup file does NOT match Flash image.";
constexpr const char* verify_not_found = "Incomplete.  Backup file cannot be found.";
constexpr const char* verify_disk_error = "Disk error.  Compare was not completed.";
}  // namespace

TEST_F(OpsTest, verify_of_a_fresh_backup_compares_ok) {
    keys_for("fresh.bin", "y ");
    ASSERT_TRUE(run_action(run_backup));
    m().keyboard().press(board::keys::enter);  // the name is offered again
    m().keyboard().press_text("y ");
    ASSERT_TRUE(run_action(run_verify));
    // The backup leaves the first result and the verify the second, so index 1 is the one in
    // question.
    ASSERT_EQ(results().size(), 2u);
    EXPECT_EQ(results()[1], ok);
}

TEST_F(OpsTest, verify_reads_in_chunks_and_compares_the_top_of_the_flash) {
    struct Case {
        size_t size;
        long changed;  // file byte made different, -1: none
        const char* result;
        std::vector<uint16_t> chunks;
    };
    // 100000 is 3 * 32768 + 1696. The difference at 0x10000 of 0x10001 bytes sits alone in the
    // last, one-byte read. 65535 and 0x20001 lie one byte outside the range 0x10000 to 0x20000 and
    // count as a mismatch without a read.
    const Case cases[] = {
        {0x20000, -1, ok, {0x8000, 0x8000, 0x8000, 0x8000}},
        {0x10000, -1, ok, {0x8000, 0x8000}},
        {100000, -1, ok, {0x8000, 0x8000, 0x8000, 1696}},
        {0x20000, 0, mismatch, {0x8000, 0x8000, 0x8000, 0x8000}},
        {0x10001, 0x10000, mismatch, {0x8000, 0x8000, 1}},
        {65535, -1, mismatch, {}},
        {0x20001, -1, mismatch, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        make_ops_board({});
        std::vector<uint8_t> file(c.size);
        // Files up to the flash's size are copies of its top end; 0x20001 bytes have no such copy
        // and stay zero, which does not matter as the size is refused.
        if (c.size <= 0x20000) file = flash_top(c.size);
        if (c.changed >= 0) file[c.changed] ^= 0x01;
        write_file("img.bin", file);
        // Below a short image the flash may hold anything.
        if (c.size <= 0x10000) std::fill_n(m().flash().contents().begin(), 0x20000 - c.size, 0x00);
        keys_for("img.bin", "y ");
        ASSERT_TRUE(run_action(run_verify));
        EXPECT_EQ(only_result(), c.result);
        const auto reads = calls(0x3F);
        ASSERT_EQ(reads.size(), c.chunks.size());
        for (size_t i = 0; i < reads.size(); ++i) {
            EXPECT_EQ(reads[i].count, c.chunks[i]);
            // Chunks lie end to end, the fourth at working_buffer + 0x18000, because the compare
            // starts after the file is closed and needs the whole image in memory.
            EXPECT_EQ(reads[i].address, state().working_buffer + i * 0x8000);
        }
        // Holds for the refused sizes too: 65535 is stored although nothing is read.
        EXPECT_EQ(state().image_size, c.size);
        EXPECT_EQ(screens.back().open_files, 0u);
        if (!c.chunks.empty()) {
            EXPECT_LT(last_dos_call(0x3E), first_flash_access());  // closed first
        }
        expect_menu_line_back();
    }
}

TEST_F(OpsTest, verify_failures_to_open_or_read) {
    struct Case {
        const char* what;
        const char* name;
        std::function<void()> setup;
        const char* result;
    };
    const Case cases[] = {
        {"no such file", "none.bin", [] {}, verify_not_found},
        {"no such directory", "nodir\\img.bin", [] {}, verify_disk_error},
        {"drive without a medium", "b:\\img.bin", [] {}, verify_disk_error},
        {"failing read", "img.bin", [this] { m().dos().faults().failing_read = 2; }, verify_disk_error},
        {"short read", "img.bin", [this] { m().dos().faults().short_read = 4; }, verify_disk_error},
        {"critical error on a read", "img.bin",
         [this] {
             m().dos().faults().critical_error = {0x3F, 1};
         },
         verify_disk_error},
        {"Ctrl-C during a read", "img.bin",
         [this] {
             // Ctrl-C during a DOS read (0x3F) must neither end the program nor spoil the data:
             // this is the one case here that still compares OK.
             m().dos().faults().ctrl_c = {0x3F, 3};
         },
         ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make_ops_board({});
        write_file("img.bin", flash_top(0x20000));
        c.setup();
        keys_for(c.name, "y ");
        ASSERT_TRUE(run_action(run_verify));
        EXPECT_EQ(only_result(), c.result);
        EXPECT_EQ(screens.back().open_files, 0u);
        // This compares pointers, which works because the Ctrl-C row holds the constant ok itself.
        if (c.result != ok) {
            EXPECT_EQ(first_flash_access(), m().trace().events().size());  // flash untouched
        }
        expect_menu_line_back();
    }
}

TEST_F(OpsTest, verify_declined_opens_nothing) {
    keys_for("img.bin", "n");
    ASSERT_TRUE(run_action(run_verify));
    EXPECT_TRUE(results().empty());
    EXPECT_TRUE(m().dos().calls().empty());
    expect_menu_line_back();
}
