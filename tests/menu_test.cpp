// The main menu: moving the selection, running entries, what it ignores.
#include "board_fixture.h"
#include "program/shell/start.h"
#include "program/shell/state.h"

namespace {

using Kind = board::RunEnded::Kind;
const char* const labels[4] = {" 1. Backup ", " 2. Verify ", " 3. Upload ", " 4. Exit "};

}  // namespace

class MenuTest : public BoardTest {
protected:
    // Starts the program, presses `keys`, and returns the entry that is
    // highlighted when the program waits again.
    int selected_after(std::initializer_list<uint16_t> keys) {
        make_board();
        for (uint16_t k : keys) m().keyboard().press(k);
        end_ = run(start_program);
        int highlighted = -1;
        for (int i = 0; i < 4; ++i) {
            const int width = i == 3 ? 9 : 11;
            EXPECT_EQ(cells(11 + i, 19, width), labels[i]);
            if (attributes_are(11 + i, 19, width, 0x20)) {
                EXPECT_EQ(highlighted, -1) << "two labels highlighted";
                highlighted = i;
            } else {
                EXPECT_TRUE(attributes_are(11 + i, 19, width, 0x1B)) << labels[i];
            }
        }
        EXPECT_EQ(highlighted, state().current_item);
        return highlighted;
    }
    board::RunEnded end_{};
};

TEST_F(MenuTest, keys_move_the_selection) {
    using namespace board::keys;
    struct Case {
        const char* name;
        std::initializer_list<uint16_t> keys;
        int selected;
    };
    const Case cases[] = {
        {"start", {}, 0},
        {"down, cursor block", {down}, 1},
        {"down, keypad", {keypad_down}, 1},
        {"up wraps from 1 to 4", {up}, 3},
        {"keypad up wraps", {keypad_up}, 3},
        {"down wraps from 4 to 1", {up, down}, 0},
        {"digit 3 selects Upload", {0x0433}, 2},
        {"digit by character only: keypad 2 with Num Lock", {0x5032}, 1},
        {"digit 4 with any scan code", {0x7734}, 3},
        {"digit 1 back to Backup", {0x0434, 0x0231}, 0},
        {"same entry twice stays highlighted", {0x0432, 0x0332}, 1},
        {"an action returns to the same entry, highlighted again", {0x0332, enter, escape}, 1},
        {"an empty file name returns to the same entry", {0x0333, enter, enter}, 2},
        {"a declined prompt returns to the same entry", {0x0331, enter, 0x1E61, enter, 0x316E}, 0},
        {"escape, Ctrl-C, F1 and 5 are ignored", {escape, ctrl_c, 0x3B00, 0x0635, 0x0B30}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(selected_after(c.keys), c.selected) << c.name;
        EXPECT_EQ(end_.kind, Kind::keys_exhausted) << c.name;
        EXPECT_EQ(cells(17, 13, 53), "Press <Enter> when the cursor is on the desired entry") << c.name;
    }
}

TEST_F(MenuTest, enter_on_exit_leaves_with_code_0_by_either_enter_key) {
    for (uint16_t enter : {board::keys::enter, board::keys::keypad_enter}) {
        make_board();
        m().keyboard().press(0x0534);
        m().keyboard().press(enter);
        const auto end = run(start_program);
        EXPECT_EQ(end.kind, Kind::exit);
        EXPECT_EQ(end.exit_code, 0);
        EXPECT_EQ(m().vector(0x23), board::Machine::dos_int23);
        EXPECT_EQ(m().vector(0x24), board::Machine::dos_int24);
    }
}

TEST_F(MenuTest, the_running_entry_is_marked_in_0x71_and_the_exit_label_shows_it_last) {
    make_board();
    m().keyboard().press(board::keys::up);
    m().keyboard().press(board::keys::enter);
    const auto end = run(start_program);
    ASSERT_EQ(end.kind, Kind::exit);
    // The mode set at exit clears the text page; the board keeps what it
    // showed just before.
    const auto& before = m().video().last_screen_before_mode_set();
    auto cell_at = [&](int r, int c) { return before.at(2 * (r * 80 + c) + 1); };
    for (int c = 19; c < 28; ++c) EXPECT_EQ(cell_at(14, c), 0x71) << c;
    // Row 17 was cleared before the action ran.
    for (int c = 1; c < 79; ++c) EXPECT_EQ(before.at(2 * (17 * 80 + c)), ' ');
}
