/*
 * Judges what a run on another PC emulator left behind. One check reads fixed offsets of the
 * 25-byte record. The other runs the same program on the project's own board and uses that screen
 * as the reference for the dump.
 */
#include "pc_player.h"

#include <gtest/gtest.h>

#include "tests/e2e/board_run.h"

namespace e2e {
namespace {

// The cast keeps a top byte of 80h or more from being shifted into the sign bit of an int.
uint32_t dword(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

}  // namespace

void expect_refused_after_one_key(const PlayerRecord& kept) {
    const std::vector<uint8_t>& r = kept.record;
    // Ends the function on a short record, so the fixed offsets below, up to 24, stay in range.
    ASSERT_EQ(r.size(), player_record_bytes) << "no record of the run";
    EXPECT_EQ(r[21], 0) << "EXEC failed";
    EXPECT_EQ(r[24], 0) << "the program asked for a second key: it did not refuse the board";
    EXPECT_EQ(r[18], 1) << "the program never called INT 21h 4Ch";
    EXPECT_EQ(r[17], 0) << "exit code given to 4Ch";
    EXPECT_EQ(r[19], 0) << "exit code seen by the parent";
    EXPECT_EQ(r[20], 0) << "ended by 4Ch, not by Ctrl-C or a critical error";
    EXPECT_EQ(r[22], 1) << "keys taken";
    EXPECT_EQ(r[16], r[23]) << "video mode at exit against the mode before";
    EXPECT_EQ(dword(r, 8), dword(r, 0)) << "INT 23h at exit";
    EXPECT_EQ(dword(r, 12), dword(r, 4)) << "INT 24h at exit";
}

void expect_screen_as_on_board(const PlayerRecord& kept, const std::vector<std::string>& board_options, int column,
                               const std::string& refusal) {
    ASSERT_GE(kept.screens.size(), player_screen_bytes) << "no screen kept";
    const std::vector<uint8_t>& dump = kept.screens;
    // Text memory holds character then attribute: row 17, column 12 is cell 1372, bytes 2744 and
    // 2745.
    auto cell = [&](int row, int col) { return dump[2 * (row * 80 + col)]; };
    auto attribute = [&](int row, int col) { return dump[2 * (row * 80 + col) + 1]; };
    // This word is stored high byte first, 07 D0. Cells run from 0 to 1999, so 2000 lies just off
    // the screen.
    EXPECT_EQ(dump[4000] << 8 | dump[4001], 2000) << "the cursor is hidden at cell 2000";

    TempDir board;
    const BoardRun reference = run_script(board.path(), "Esc", board_options);
    ASSERT_EQ(reference.screens.size(), 1u) << reference.out << reference.err;
    const Screen& s = reference.screens[0];
    // Makes sure the reference itself shows the refusal before anything is compared with it.
    ASSERT_EQ(s.text(17, column, static_cast<int>(refusal.size())), refusal);
    for (int row = 0; row < 25; ++row) {
        for (int col = 0; col < 80; ++col) {
            ASSERT_EQ(cell(row, col), static_cast<uint8_t>(s.rows[row][col])) << row << "," << col;
            ASSERT_EQ(attribute(row, col), s.attribute(row, col)) << row << "," << col;
        }
    }
}

}  // namespace e2e
