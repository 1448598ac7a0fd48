// Screen primitives, the text table, and the prompts, on a started program.
#include <cstring>

#include "board_fixture.h"
#include "program/screen/prompts.h"
#include "program/screen/text_screen.h"
#include "program/screen/texts.h"
#include "program/shell/start.h"
#include "program/shell/state.h"

namespace {
// Columns 1 to 78 of a cleared row; 0 and 79 are left alone.
const std::string blank_row_inner(78, ' ');
}  // namespace

class ScreenTest : public BoardTest {
protected:
    // A started program waiting in its menu, VideoSetup filled.
    void SetUp() override {
        make_board();
        // The run stops once the menu waits and no key is left, so each test starts on the drawn
        // screen with no keys pending.
        run(start_program);
    }
    // Runs `f` with these keys pressed when it waits; returns how it ended.
    template <typename F>
    auto with_keys(std::initializer_list<uint16_t> keys, F f) {
        for (uint16_t k : keys) m().keyboard().press(k);
        return f();
    }
    void expect_end(EndPosition p, int r, int c) {
        EXPECT_EQ(p.row, r);
        EXPECT_EQ(p.column, c);
    }
};

TEST_F(ScreenTest, end_positions_of_writes) {
    // The end is the cell after the last one written, carried into the next row at column 80. Ten
    // cells from 3,70 end at 4,0, no cells end where they began, and the bottom row runs on to row
    // 25, which is off the screen.
    expect_end(fill_cells(5, 7, 0, 'x', request_normal), 5, 7);
    expect_end(show_item(item::label_backup), 11, 30);
    expect_end(fill_cells(3, 70, 10, 'x', request_normal), 4, 0);
    expect_end(fill_cells(24, 75, 5, 'x', request_normal), 25, 0);
    // The prompt text starts at column 22 and has 44 characters with its trailing blank, so 66 is
    // where confirm_yes puts the cursor and the Y.
    expect_end(show_group(group::backup_prompt), 18, 66);
    expect_end(show_group(group::verify_prompt), 18, 66);
    expect_end(show_group(group::upload_prompt), 18, 66);
    expect_end(show_item(item::overwrite_question), 19, 68);
}

TEST_F(ScreenTest, fill_of_no_cells_writes_nothing_and_runs_wrap_into_the_next_row) {
    const std::string before = m().video().text();
    fill_cells(5, 7, 0, 'x', request_normal);
    EXPECT_EQ(m().video().text(), before);
    // Two cells fit into columns 78 and 79 of row 3, the other two open row 4, and 4,2 has to stay
    // blank.
    fill_cells(3, 78, 4, '#', 0x00, 0x4E);  // caller's attribute
    EXPECT_EQ(cells(3, 78, 2), "##");
    EXPECT_EQ(cells(4, 0, 2), "##");
    EXPECT_EQ(cell(4, 1).attribute, 0x4E);
    EXPECT_EQ(cell(4, 2).character, ' ');
}

TEST_F(ScreenTest, request_flags_pick_the_attribute_of_the_moment) {
    VideoSetup& v = state().video;
    fill_cells(0, 0, 1, 'a', request_normal);
    fill_cells(0, 1, 1, 'b', request_highlighted);
    fill_cells(0, 2, 1, 'c', request_highlight, 0x5A);  // without 0x08 the caller's byte wins
    // The attribute is looked up when the cells are written: d takes 0x71, while b, drawn before,
    // keeps 0x20.
    v.highlight_attribute = 0x71;
    fill_cells(0, 3, 1, 'd', request_highlighted);
    v.highlight_attribute = 0x20;
    EXPECT_EQ(cell(0, 0).attribute, 0x1B);
    EXPECT_EQ(cell(0, 1).attribute, 0x20);
    EXPECT_EQ(cell(0, 2).attribute, 0x5A);
    EXPECT_EQ(cell(0, 3).attribute, 0x71);
}

TEST_F(ScreenTest, clear_screen_blanks_everything_and_leaves_the_cursor) {
    set_cursor_cell(1382);
    clear_screen();
    for (int r = 0; r < 25; ++r) {
        EXPECT_EQ(row(r), std::string(80, ' '));
        EXPECT_TRUE(attributes_are(r, 0, 80, 0x1B));
    }
    EXPECT_EQ(m().video().cursor_cell(), 1382);
}

TEST_F(ScreenTest, cursor_moves_through_four_crtc_writes_with_delays_and_masked_interrupts) {
    m().trace().clear();
    set_cursor_cell(1382);
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    for (const auto& e : m().trace().events()) {
        ASSERT_EQ(e.kind, board::TraceEvent::Kind::port_write);
        EXPECT_FALSE(e.interrupts_enabled);
        writes.emplace_back(e.address, e.address == 0xEB ? 0 : e.value);
    }
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{0x3D4, 0x0E}, {0xEB, 0}, {0x3D5, 0x05}, {0xEB, 0},
                                                                 {0x3D4, 0x0F}, {0xEB, 0}, {0x3D5, 0x66}, {0xEB, 0}};
    EXPECT_EQ(writes, expected);
    EXPECT_TRUE(m().cpu().interrupts_enabled);  // put back as found
    EXPECT_TRUE(m().video().cursor_visible());
    m().cpu().interrupts_enabled = false;
    set_cursor_cell(2000);
    EXPECT_FALSE(m().cpu().interrupts_enabled);
    EXPECT_FALSE(m().video().cursor_visible());
}

TEST_F(ScreenTest, labels_are_bars_one_cell_wider_than_their_text) {
    show_item_highlighted(item::label_exit);
    EXPECT_TRUE(attributes_are(14, 19, 9, 0x20));
    EXPECT_EQ(cell(14, 28).attribute, 0x1B);
    EXPECT_EQ(cell(14, 19).character, ' ');
    EXPECT_EQ(cell(14, 27).character, ' ');
}

TEST_F(ScreenTest, every_result_group_has_the_same_layout) {
    const TextGroup* results[] = {&group::backup_completed, &group::backup_disk_error, &group::verify_ok,
                                  &group::verify_mismatch,  &group::verify_disk_error, &group::verify_not_found,
                                  &group::upload_success,   &group::upload_disk_error, &group::upload_bad_size,
                                  &group::upload_unchanged, &group::upload_not_found};
    for (const TextGroup* g : results) {
        ASSERT_EQ(g->count, 3);
        EXPECT_EQ(g->items[0], &item::result);
        EXPECT_EQ(g->items[1]->column, 22);
        EXPECT_EQ(g->items[1]->row, 19);
        EXPECT_EQ(g->items[2]->column, 22);
        EXPECT_EQ(g->items[2]->row, 21);
    }
    EXPECT_EQ(item::result.column, 13);
    EXPECT_EQ(item::result.row, 19);
}

TEST_F(ScreenTest, trailing_blank_of_a_prompt_takes_its_attribute) {
    // Stars in a foreign attribute show which cells the group writes: the blank at 65 is drawn, 66
    // is not touched.
    fill_cells(18, 0, 80, '*', 0x00, 0x4F);
    show_group(group::backup_prompt);
    EXPECT_EQ(cells(18, 13, 7), "Backup:");
    EXPECT_EQ(cells(18, 22, 44), "Press Y to commence, any other key to abort ");
    EXPECT_EQ(cell(18, 65).attribute, 0x1B);
    EXPECT_EQ(cell(18, 66).character, '*');
}

TEST_F(ScreenTest, clear_row_spares_columns_0_and_79) {
    fill_cells(18, 0, 80, '*', request_normal);
    clear_row(18);
    EXPECT_EQ(cell(18, 0).character, '*');
    EXPECT_EQ(cells(18, 1, 78), blank_row_inner);
    EXPECT_EQ(cell(18, 79).character, '*');
}

TEST_F(ScreenTest, confirm_yes_echoes_y_at_the_end_of_the_prompt) {
    uint16_t cursor_while_waiting = 0;
    for (uint16_t key : {uint16_t{0x1579}, uint16_t{0x1559}}) {  // y, Y
        // Set back to 0 for each key, so a nonzero value proves a wait in this round. The early
        // key is a Y as well, and without this check its acceptance would go unnoticed.
        cursor_while_waiting = 0;
        on().on_key_wait = [&] { cursor_while_waiting = m().video().cursor_cell(); };
        m().keyboard().type_ahead(0x1559);  // typed too early: discarded
        const bool accepted = with_keys({key}, [] { return confirm_yes(group::upload_prompt); });
        EXPECT_TRUE(accepted);
        EXPECT_EQ(cursor_while_waiting, 18 * 80 + 66);
        EXPECT_EQ(cell(18, 66).character, 'Y');
        EXPECT_EQ(cell(18, 66).attribute, 0x1B);
        EXPECT_EQ(cells(18, 13, 7), "Upload:");
        EXPECT_EQ(m().video().cursor_cell(), 2000);
    }
    // The overwrite form: the question is already on row 19.
    const EndPosition end = show_item(item::overwrite_question);
    EXPECT_TRUE(with_keys({0x1559}, [&] { return confirm_yes(end); }));
    EXPECT_EQ(cell(19, 68).character, 'Y');
}

TEST_F(ScreenTest, anything_but_y_declines_and_clears_the_prompt_row) {
    using namespace board::keys;
    state().current_item = 1;
    // 0x1500 and 0x1519 have the scan code of Y, 0x15, but not its character in the low byte, so
    // the character must decide.
    for (uint16_t key : {uint16_t{0x316E}, enter, escape, space, uint16_t{0x1500}, uint16_t{0x1519}}) {
        fill_cells(17, 0, 80, '#', request_normal);
        const bool accepted = with_keys({key}, [] { return confirm_yes(group::verify_prompt); });
        EXPECT_FALSE(accepted) << std::hex << key;
        EXPECT_EQ(cells(18, 1, 78), blank_row_inner);
        EXPECT_EQ(cells(17, 0, 80), std::string(80, '#'));  // the menu's row, the menu's to put back
        EXPECT_EQ(m().video().cursor_cell(), 2000);
    }
}

TEST_F(ScreenTest, show_result_waits_for_any_new_key_then_clears_its_rows) {
    show_item(item::please_wait);
    show_group(group::backup_prompt);
    std::string screen_at_wait;
    on().on_key_wait = [&] { screen_at_wait = m().video().text(); };
    // The early x must not acknowledge the result; if it did, the Escape would remain and
    // keys_left() would be 1.
    m().keyboard().type_ahead('x');
    with_keys({board::keys::escape}, [] {
        show_result(group::verify_mismatch);
        return 0;
    });
    EXPECT_NE(screen_at_wait.find("Result:  Failure!  Backup file does NOT match Flash image."), std::string::npos);
    EXPECT_NE(screen_at_wait.find("Press any key to acknowledge."), std::string::npos);
    EXPECT_EQ(screen_at_wait.find("Please Wait..."), std::string::npos);
    EXPECT_EQ(m().keyboard().keys_left(), 0u);
    for (int r : {18, 19, 21}) EXPECT_EQ(cells(r, 1, 78), blank_row_inner) << r;
}
