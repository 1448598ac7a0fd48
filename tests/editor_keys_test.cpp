// The file name editor on row 17: window cells and attributes, the cursor's
// cell and shape, and the name buffer as the keys come in.
#include <cstring>
#include <vector>

#include "board_fixture.h"
#include "program/screen/editor.h"
#include "program/shell/state.h"

namespace {

using namespace board::keys;

// The flag sits one bit above the 16-bit key code, so a table entry can combine the two as
// `keypad_home | with_ctrl`, and press() drops it again by casting to uint16_t.
constexpr uint32_t with_ctrl = 0x10000;  // the key is pressed with Ctrl held
// In these key words the high byte is the scan code and the low byte the character: 0x2308 carries
// 0x08, the character of Backspace, and ctrl_m and ctrl_bracket carry 0x0D and 0x1B, those of
// Enter and Escape.
constexpr uint16_t ctrl_h = 0x2308;
constexpr uint16_t ctrl_m = 0x320D;
constexpr uint16_t ctrl_bracket = 0x1A1B;
constexpr uint16_t ctrl_backspace = 0x0E7F;
constexpr uint16_t f1 = 0x3B00;
constexpr uint16_t alt_x = 0x2D00;
constexpr uint16_t ctrl_right = 0x74E0;
constexpr uint16_t page_up = 0x49E0;
constexpr uint16_t colour_shape = 0x0607;

using Keys = std::vector<uint32_t>;

Keys typed(const std::string& text) {
    Keys k;
    // The result of for_character is dereferenced unchecked, so the text may hold only characters
    // that have a key.
    for (char c : text) k.push_back(*for_character(c));
    return k;
}

Keys operator+(Keys a, const Keys& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The parentheses matter: braces would make a list of two keys, n and key, instead of n copies.
Keys repeat(uint32_t key, int n) { return Keys(n, key); }

// n distinct-looking printable characters, no blank among them.
std::string sample(int n) {
    // The characters run from 0x22 to 0x7E and start over after 93, so within a 41-cell window no
    // two are alike and a scroll that is off by one cell shows up in the comparison.
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('!' + 1 + i % 93);
    return s;
}

// Fills the text up to the 41 cells of the window. A longer string must not be passed: the
// unsigned subtraction would wrap round to a huge count.
std::string padded(const std::string& s) { return s + std::string(41 - s.size(), ' '); }

struct Snapshot {
    std::string window;
    std::string name;
    uint16_t cursor_cell;
    uint8_t shape_start;
    uint8_t shape_end;
};

// Keys are queued on the board's keyboard first, then the editor runs to its end in one call. Each
// time it waits for a key the hook stores a snapshot, so snapshots[i] shows the effect of the
// first i keys, and the last one is taken before the key that leaves the editor. A test that sets
// on_key_wait itself replaces this hook and gets no snapshots.
class EditorTest : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        use_display(false);
    }
    // Only monochrome needs a board of its own, built before the hook is set. The last two values
    // of the video state are the normal and the highlight attribute, which the tests look for on
    // the screen.
    void use_display(bool monochrome) {
        if (monochrome) {
            board::Config c;
            c.monochrome = true;
            make_board(c);
            state().video = {7, 0xB000, 0x3B4, 0x07, 0x70};
        } else {
            state().video = {3, 0xB800, 0x3D4, 0x1B, 0x20};
        }
        on().on_key_wait = [this] { snapshots.push_back(snapshot()); };
    }
    char* buffer() { return state().backup_file_name; }
    // Copies without a length check. The longest name used here has 79 characters, which takes 80
    // bytes with the terminating zero.
    void set_name(const std::string& s) { std::strcpy(buffer(), s.c_str()); }
    void press(const Keys& keys) {
        for (uint32_t k : keys) m().keyboard().press(static_cast<uint16_t>(k), (k & with_ctrl) != 0);
    }
    Snapshot snapshot() {
        auto& v = m().video();
        // Columns 22 to 62 of row 17. The name is copied into a string, so later keys do not alter
        // an earlier snapshot.
        return {cells(17, 22, 41), buffer(), v.cursor_cell(), v.cursor_start_line(), v.cursor_end_line()};
    }
    // Runs the editor on `start` with `keys` and Enter; the state just before Enter.
    Snapshot edit(const std::string& start, const Keys& keys) {
        set_name(start);
        // Enter goes last because it ends edit_line; keys queued before this call are still ahead
        // of these.
        press(keys + Keys{enter});
        EXPECT_EQ(edit_line(buffer(), name_capacity), EditOutcome::accepted);
        return snapshots.back();
    }

    // Grows over every run of the editor within a test, so a test that looks at the front or the
    // count of a later run clears it first.
    std::vector<Snapshot> snapshots;
};

// Cells are counted row by row from the top left: column 22 is cell 1382, column 62 is cell 1422.
uint16_t column(int c) { return static_cast<uint16_t>(17 * 80 + c); }

struct EditCase {
    const char* what;
    std::string start;
    Keys keys;
    std::string name;
    // Screen column, which is 22 + cursor index - first visible index. End on 45 characters puts
    // the cursor at index 45 with 5 as the first visible, so 22 + 45 - 5 = 62.
    int cursor_column;
    std::string window;  // visible text, blanks after it
};

const std::string s11 = "abcdefghijk";
// Lengths on both sides of the limits. With 40 characters the cursor after the last one still fits
// in column 62; with 41 it would need column 63, so the window has to scroll. These strings must
// stay above edit_cases, which is initialised from them.
const std::string s40 = sample(40), s41 = sample(41), s42 = sample(42), s45 = sample(45), s79 = sample(79);

const EditCase edit_cases[] = {
    {"empty name", "", {}, "", 22, ""},
    {"40 characters start at their end", s40, {}, s40, 62, s40},
    {"41 characters start at the first", s41, {}, s41, 22, s41},
    {"End on 41 characters scrolls by one", s41, {end}, s41, 62, s41.substr(1)},
    {"typing the 41st character scrolls", "", typed(s41), s41, 62, s41.substr(1)},
    {"each further character scrolls by one", "", typed(s42), s42, 62, s42.substr(2)},
    {"typing at index 79 is ignored", s79, Keys{end} + typed("x"), s79, 62, s79.substr(39)},
    {"typing at index 78 replaces (insert on)", s79, Keys{end, left} + typed("x"), s79.substr(0, 78) + "x", 62,
     s79.substr(39, 39) + "x"},
    {"typing at index 78 replaces (insert off)", s79, Keys{insert, end, left} + typed("x"), s79.substr(0, 78) + "x", 62,
     s79.substr(39, 39) + "x"},
    {"inserting into 79 characters loses the last", s79, repeat(right, 10) + typed("x"),
     s79.substr(0, 10) + "x" + s79.substr(10, 68), 33, (s79.substr(0, 10) + "x" + s79.substr(10)).substr(0, 41)},
    {"overwrite replaces", "abc", Keys{insert, home} + typed("x"), "xbc", 23, "xbc"},
    {"insert puts the character before the cursor", "abc", Keys{home, right} + typed("x"), "axbc", 24, "axbc"},
    {"Space moves right", "abc", {home, space}, "abc", 23, "abc"},
    {"Space at the end does nothing", "abc", {space}, "abc", 25, "abc"},
    {"Backspace deletes before the cursor", "abcd", {left, backspace}, "abd", 24, "abd"},
    {"Backspace with insert off only moves left", "abcd", {insert, backspace}, "abcd", 25, "abcd"},
    {"Backspace at index 0 does nothing", "abcd", {home, backspace}, "abcd", 22, "abcd"},
    {"Backspace at index 0 with insert off", "abcd", {insert, home, backspace}, "abcd", 22, "abcd"},
    {"Ctrl+H is Backspace", "abc", {ctrl_h}, "ab", 24, "ab"},
    {"Home from first visible 5 redraws from 0", s45, {end, home}, s45, 22, s45.substr(0, 41)},
    {"End scrolls so that the cursor is on the last cell", s45, {end}, s45, 62, s45.substr(5)},
    {"Left past first visible scrolls left", s45, Keys{end} + repeat(left, 41), s45, 22, s45.substr(4, 41)},
    {"keypad cursor keys", "abc", {keypad_left, keypad_left, keypad_right}, "abc", 24, "abc"},
    {"Right at the end and Left at 0 do nothing", "ab", {right, home, left}, "ab", 22, "ab"},
    {"Ctrl+Home removes what lies before the cursor",
     s11,
     {home, right, right, right, ctrl_home},
     "defghijk",
     22,
     "defghijk"},
    {"Ctrl+End cuts the name at the cursor", s11, {home, right, right, ctrl_end}, "ab", 24, "ab"},
    {"Home with Ctrl held acts as Ctrl+Home",
     s11,
     {home, right, right, right, keypad_home | with_ctrl},
     "defghijk",
     22,
     "defghijk"},
    {"End with Ctrl held acts as Ctrl+End", s11, {home, right, right, keypad_end | with_ctrl}, "ab", 24, "ab"},
    {"separate Home with Ctrl held", s11, {home, right, home | with_ctrl}, "bcdefghijk", 22, "bcdefghijk"},
    {"Delete removes the character at the cursor", "abc", {home, del}, "bc", 22, "bc"},
    {"Delete at the end does nothing", "abc", {keypad_delete}, "abc", 25, "abc"},
    {"Ctrl+Backspace types 0x7F", "ab", {ctrl_backspace}, "ab\x7F", 25, "ab\x7F"},
    {"keys without a typed character are ignored",
     "abc",
     {tab, f1, alt_x, ctrl_right, page_up, keypad_insert, keypad_insert},
     "abc",
     25,
     "abc"},
};

}  // namespace

TEST_F(EditorTest, keys_act_on_name_cursor_and_window) {
    for (const EditCase& c : edit_cases) {
        SCOPED_TRACE(c.what);
        // A new board for each case keeps keys and screen contents of the case before out of this
        // one. use_display follows it, so that the video state and the hook are set with the new
        // board in place.
        make_board();
        use_display(false);
        snapshots.clear();
        const Snapshot s = edit(c.start, c.keys);
        EXPECT_EQ(s.name, c.name);
        EXPECT_EQ(s.cursor_cell, column(c.cursor_column));
        EXPECT_EQ(s.window, padded(c.window));
    }
}

TEST_F(EditorTest, field_is_highlighted_while_editing_and_plain_after) {
    set_name("abc");
    press({enter});
    // The checks inside the hook would pass unnoticed if it never ran; this flag proves that it
    // did.
    bool looked = false;
    on().on_key_wait = [&] {
        looked = true;
        EXPECT_EQ(cells(17, 11, 9), "Filename:");
        EXPECT_TRUE(attributes_are(17, 11, 9, 0x1B));
        // The field is 42 cells wide: a blank in column 21, then the window of 41.
        EXPECT_EQ(cells(17, 21, 42), " " + padded("abc"));
        EXPECT_TRUE(attributes_are(17, 21, 42, 0x78));
        EXPECT_TRUE(m().video().cursor_visible());
    };
    ASSERT_TRUE(input_file_name(buffer()));
    ASSERT_TRUE(looked);
    EXPECT_EQ(state().video.highlight_attribute, 0x20);  // put back
    EXPECT_EQ(cells(17, 11, 9), "Filename:");
    EXPECT_EQ(cells(17, 21, 42), " " + padded("abc"));
    EXPECT_TRUE(attributes_are(17, 11, 9, 0x1B));
    EXPECT_TRUE(attributes_are(17, 21, 42, 0x1B));
    // An 80 by 25 screen has cells 0 to 1999, so 2000 is the first one past it and the cursor is
    // out of sight.
    EXPECT_EQ(m().video().cursor_cell(), 2000);
}

TEST_F(EditorTest, leaving_shows_the_name_from_its_start_in_the_normal_attribute) {
    const std::string s50 = sample(50);
    set_name(s50);
    press({end, insert, escape});  // overwrite mode's block cursor when leaving
    EXPECT_EQ(edit_line(buffer(), name_capacity), EditOutcome::abandoned);
    // After End the cursor is at index 50 and the first visible character is 10: 40 characters and
    // a blank for the cursor. Leaving goes back to characters 0 to 40.
    EXPECT_EQ(snapshots.back().window, padded(s50.substr(10)));
    EXPECT_EQ(cells(17, 21, 42), " " + s50.substr(0, 41));
    EXPECT_TRUE(attributes_are(17, 21, 42, 0x1B));
    EXPECT_EQ(m().video().cursor_start_line(), 0x06);
    EXPECT_EQ(m().video().cursor_end_line(), 0x07);
    EXPECT_EQ(m().memory().read16(board::bda::cursor_shape), colour_shape);
    EXPECT_FALSE(m().video().cursor_visible());
}

TEST_F(EditorTest, monochrome_field_uses_the_monochrome_highlight) {
    use_display(true);
    set_name("x");
    press({enter});
    on().on_key_wait = [this] { EXPECT_TRUE(attributes_are(17, 21, 42, 0x70)); };
    ASSERT_TRUE(input_file_name(buffer()));
    EXPECT_TRUE(attributes_are(17, 21, 42, 0x07));
}

TEST_F(EditorTest, insert_key_switches_the_cursor_shape_and_the_mode) {
    set_name("abc");
    press({home, insert});
    press(typed("x") + Keys{keypad_insert} + typed("y"));
    // Queues only the Enter; the run takes the keys pressed above first. x overwrites a, giving
    // xbc, and after the second Insert y goes in before b, giving xybc.
    edit("abc", {});
    // Waits: [0] start, [1] after Home, [2] after Insert, [3] after x,
    // [4] after the second Insert, [5] after y (waiting for Enter).
    ASSERT_EQ(snapshots.size(), 6u);
    EXPECT_EQ(snapshots[1].shape_start, 0x06);
    EXPECT_EQ(snapshots[2].shape_start, 1);  // a block down to the saved end line
    EXPECT_EQ(snapshots[2].shape_end, 0x07);
    EXPECT_EQ(snapshots[2].name, "abc");  // Insert itself changes nothing else
    EXPECT_EQ(snapshots[2].cursor_cell, column(22));
    EXPECT_EQ(snapshots[3].name, "xbc");
    EXPECT_EQ(snapshots[4].shape_start, 0x06);
    EXPECT_EQ(snapshots[5].name, "xybc");
}

TEST_F(EditorTest, insert_state_is_switched_on_at_every_start) {
    m().memory().write8(board::bda::keyboard_flags, 0x00);
    press({insert, enter});
    edit_line(buffer(), name_capacity);
    // Bit 0x80 is the BIOS Insert state. It was off before the run, so the single Insert leaves it
    // off only if the editor had switched it on at its start.
    EXPECT_EQ(m().memory().read8(board::bda::keyboard_flags) & 0x80, 0);  // left as the user set it
    snapshots.clear();
    edit("ab", Keys{home} + typed("x"));
    // The flag is off again when this run starts; overwriting would have given xb.
    EXPECT_EQ(snapshots.back().name, "xab");
    EXPECT_EQ(snapshots.front().shape_start, 0x06);
}

TEST_F(EditorTest, enter_and_escape_also_come_as_control_characters) {
    const struct {
        uint16_t key;
        EditOutcome outcome;
    } cases[] = {{enter, EditOutcome::accepted},
                 {keypad_enter, EditOutcome::accepted},
                 {ctrl_m, EditOutcome::accepted},
                 {escape, EditOutcome::abandoned},
                 {ctrl_bracket, EditOutcome::abandoned}};
    for (const auto& c : cases) {
        set_name("ab");
        press(typed("c") + Keys{c.key});
        EXPECT_EQ(edit_line(buffer(), name_capacity), c.outcome) << std::hex << c.key;
        EXPECT_STREQ(buffer(), "abc");  // kept either way
    }
}

TEST_F(EditorTest, a_key_that_changes_nothing_draws_nothing) {
    // A sentinel in the window's last cell survives keys that only move the
    // cursor inside the window, and is overwritten by a redraw.
    auto count_cursor_writes = [this] {
        int n = 0;
        for (const auto& e : m().trace().events()) {
            // Each cursor register written takes one write of its index to port 0x3D4, so moving
            // the cursor counts as two. The count covers the whole trace, and only differences
            // between waits mean anything.
            n += e.kind == board::TraceEvent::Kind::port_write && e.address == 0x3D4;
        }
        return n;
    };
    std::vector<int> cursor_writes;
    std::vector<bool> sentinel_kept;
    on().on_key_wait = [&] {
        // Each wait first judges the key before it, then plants the sentinel anew for the next
        // one. The first wait has no key to judge, so six waits give five results.
        if (!cursor_writes.empty()) sentinel_kept.push_back(cell(17, 62).character == '#');
        cursor_writes.push_back(count_cursor_writes());
        // Two bytes a cell, the character first, so the attribute stays as it is. The text itself
        // never puts # there: the cell shows J from index 40 of the sample, or a blank once End
        // has scrolled.
        m().memory().write8(board::Memory::linear(0xB800, 2 * column(62)), '#');
    };
    set_name(s45);
    press({left, home, end, right, home, enter});
    edit_line(buffer(), name_capacity);
    // Left at 0; Home at 0; End (scrolls); Right at end; Home (first visible 5).
    const std::vector<bool> kept = {true, true, false, true, false};
    EXPECT_EQ(sentinel_kept, kept);
    ASSERT_EQ(cursor_writes.size(), 6u);
    EXPECT_EQ(cursor_writes[1] - cursor_writes[0], 0);
    EXPECT_EQ(cursor_writes[2] - cursor_writes[1], 0);
    EXPECT_EQ(cursor_writes[3] - cursor_writes[2], 2);  // index 0x0E, then 0x0F
    EXPECT_EQ(cursor_writes[4] - cursor_writes[3], 0);
}

TEST_F(EditorTest, input_file_name_fails_on_empty_name_or_escape) {
    for (uint16_t key : {enter, escape}) {
        make_board();
        use_display(false);
        state().current_item = 1;
        // Enter fails because the name is empty, Escape although there is one.
        set_name(key == enter ? "" : "keep.bin");
        press({key});
        EXPECT_FALSE(input_file_name(buffer()));
        EXPECT_EQ(row(18), std::string(80, ' '));  // no prompt, no message
        EXPECT_EQ(row(19), std::string(80, ' '));
    }
}
