// Start-up on colour and monochrome displays, the refusals, and the way out.
#include <cstring>

#include "board_fixture.h"
#include "program/platform/program.h"
#include "program/shell/start.h"
#include "program/shell/state.h"

namespace {

using Kind = board::RunEnded::Kind;

board::Config monochrome_board() {
    board::Config c;
    // Mode 7 is the monochrome text mode, with its cells at segment 0xB000 and its CRTC at port
    // 0x3B4.
    c.monochrome = true;
    c.start_mode = 7;
    return c;
}

}  // namespace

class StartupTest : public BoardTest {
protected:
    // Runs the program to its first key wait (the menu, or a refusal).
    void start(const board::Config& config = {}) {
        make_board(config);
        // Without a key pressed beforehand the run stops at the first wait as keys_exhausted, and
        // the screen stays as it was drawn.
        end_ = run(start_program);
    }
    uint16_t cursor() { return m().video().cursor_cell(); }
    board::RunEnded end_{};
};

TEST_F(StartupTest, colour_display_gets_panel_frame_title_and_menu) {
    start();
    ASSERT_EQ(end_.kind, Kind::keys_exhausted);
    EXPECT_EQ(m().video().mode(), 3);
    // Title panel: rows 2..8, columns 17..62 in 0x78; the rest of those rows normal.
    for (int r = 2; r <= 8; ++r) {
        EXPECT_TRUE(attributes_are(r, 17, 46, 0x78)) << "row " << r;
        EXPECT_TRUE(attributes_are(r, 0, 17, 0x1B)) << "row " << r;
        EXPECT_TRUE(attributes_are(r, 63, 17, 0x1B)) << "row " << r;
    }
    EXPECT_EQ(cell(2, 17).character, ' ');
    // The frame lies one cell inside the panel, at columns 18 and 61, with 42 line characters
    // between the corners.
    EXPECT_EQ(cell(2, 18).character, 0xDA);
    EXPECT_EQ(cells(2, 19, 42), std::string(42, '\xC4'));
    EXPECT_EQ(cell(2, 61).character, 0xBF);
    for (int r = 3; r <= 7; ++r) {
        EXPECT_EQ(cell(r, 18).character, 0xB3);
        EXPECT_EQ(cell(r, 61).character, 0xB3);
    }
    EXPECT_EQ(cell(8, 18).character, 0xC0);
    EXPECT_EQ(cells(8, 19, 42), std::string(42, '\xC4'));
    EXPECT_EQ(cell(8, 61).character, 0xD9);
    EXPECT_EQ(cells(4, 23, 34), "Triton 29C010 Quarrowdenmistlebane");
    // The wording of row 6 is left open; some text just has to be there.
    EXPECT_EQ(cells(6, 20, 40).size(), 40u);
    EXPECT_NE(cells(6, 20, 40), std::string(40, ' '));
    // The menu, label 1 highlighted by the menu loop.
    EXPECT_EQ(cells(11, 19, 11), " 1. Backup ");
    EXPECT_TRUE(attributes_are(11, 19, 11, 0x20));
    EXPECT_EQ(cells(12, 19, 11), " 2. Verify ");
    EXPECT_TRUE(attributes_are(12, 19, 11, 0x1B));
    EXPECT_EQ(cells(13, 19, 11), " 3. Upload ");
    EXPECT_EQ(cells(14, 19, 9), " 4. Exit ");
    EXPECT_EQ(cells(11, 33, 27), "Copy Flash into backup file");
    EXPECT_EQ(cells(12, 33, 28), "Compare Flash to backup file");
    EXPECT_EQ(cells(13, 33, 28), "Transfer new BIOS into Flash");
    EXPECT_EQ(cells(14, 33, 17), "Quit this program");
    EXPECT_EQ(cells(17, 13, 53), "Press <Enter> when the cursor is on the desired entry");
    // These rows hold neither panel, menu nor hint; anything drawn there is a stray write.
    for (int r : {0, 1, 9, 10, 15, 16, 18, 19, 20, 21, 22, 23, 24}) {
        EXPECT_EQ(row(r), std::string(80, ' ')) << "row " << r;
        EXPECT_TRUE(attributes_are(r, 0, 80, 0x1B)) << "row " << r;
    }
    // 2000 is 0x07D0, one cell past the screen, which hides the cursor.
    EXPECT_EQ(cursor(), 2000);
    EXPECT_EQ(m().video().crtc_register(0x0E), 0x07);
    EXPECT_EQ(m().video().crtc_register(0x0F), 0xD0);
}

TEST_F(StartupTest, monochrome_display_has_no_panel_and_draws_in_0x07) {
    start(monochrome_board());
    ASSERT_EQ(end_.kind, Kind::keys_exhausted);
    EXPECT_EQ(m().video().mode(), 7);
    EXPECT_EQ(m().video().text_segment(), 0xB000);
    EXPECT_EQ(state().video.crtc_port, 0x3B4);
    // The frame is drawn all the same; the panel is missing just because its rows keep the normal
    // attribute.
    for (int r = 2; r <= 8; ++r) EXPECT_TRUE(attributes_are(r, 0, 80, 0x07)) << "row " << r;
    EXPECT_EQ(cell(2, 17).character, ' ');
    EXPECT_EQ(cell(2, 18).character, 0xDA);
    EXPECT_EQ(cells(4, 23, 34), "Triton 29C010 Quarrowdenmistlebane");
    EXPECT_TRUE(attributes_are(11, 19, 11, 0x70));
    EXPECT_TRUE(attributes_are(12, 19, 11, 0x07));
    EXPECT_EQ(cursor(), 2000);
}

TEST_F(StartupTest, equipment_bits_other_than_monochrome_give_colour) {
    // Bits 4 and 5 of the equipment byte give the display at power-on, and both set means
    // monochrome. The other three values must lead to colour. The byte has to be written after
    // make_board and before the program reads it.
    for (uint8_t bits : {0x00, 0x10, 0x20}) {
        make_board();
        m().memory().write8(board::bda::equipment, static_cast<uint8_t>(0x01 | bits));
        run(start_program);
        EXPECT_EQ(m().video().mode(), 3) << int(bits);
        EXPECT_EQ(state().video.text_segment, 0xB800);
        EXPECT_EQ(state().video.normal_attribute, 0x1B);
        EXPECT_EQ(state().video.highlight_attribute, 0x20);
    }
}

TEST_F(StartupTest, buffers_follow_the_data_area_and_names_start_empty) {
    start();
    const ProgramState& s = state();
    EXPECT_EQ(s.working_buffer, m().layout().data_area + platform::data_area_bytes);
    EXPECT_EQ(s.working_buffer % 16, 0u);
    // Two buffers of 0x20000 bytes, the size of the flash, follow each other: 0x40000 bytes or
    // 0x4000 paragraphs, the figure the memory tests below use.
    EXPECT_EQ(s.save_buffer, s.working_buffer + 0x20000);
    EXPECT_EQ(s.backup_file_name[0], '\0');
    EXPECT_EQ(s.bios_file_name[0], '\0');
    EXPECT_EQ(s.psp_segment, m().layout().psp_segment);
    EXPECT_EQ(s.saved_int23, board::Machine::dos_int23);
    EXPECT_EQ(s.saved_int24, board::Machine::dos_int24);
    // The program has put its own Ctrl-C and critical-error handlers in place, and keeps the old
    // vectors to set them back at exit.
    EXPECT_NE(m().vector(0x23), board::Machine::dos_int23);
    EXPECT_NE(m().vector(0x24), board::Machine::dos_int24);
}

namespace {

struct Refusal {
    const char* name;
    bool protected_mode;
    int memory_end_above_buffers;                    // E - (W + 0x4000)
    std::vector<std::pair<int, const char*>> lines;  // column, text, from row 17 down
};

const std::vector<Refusal>& refusals() {
    static const std::vector<Refusal> cases = {
        {"protected_mode",
         true,
         100,
         {{17, "This program cannot be run from Protected-Mode."},
          {17, "Please disable your Memory Manager (or whatever"},
          {17, "enabled P.M.), and then restart this program."}}},
        {"memory_exactly_both_buffers",
         false,
         0,
         {{15, "There is insufficient memory to run this program."},
          {15, "Please remove some programs from your AUTOEXEC.BAT"},
          {15, "and/or CONFIG.SYS, and then restart this program."}}},
    };
    return cases;
}

}  // namespace

TEST_F(StartupTest, refusals_show_their_group_wait_for_one_new_key_and_exit_0) {
    for (const Refusal& c : refusals()) {
        SCOPED_TRACE(c.name);
        board::Config config;
        config.start_mode = 2;  // the user's mode, to be set again at exit
        config.protected_mode = c.protected_mode;
        // First paragraph of the working buffer; dividing by 16 turns the address into a segment.
        const uint32_t w = (config.layout.data_area + platform::data_area_bytes) / 16;
        config.layout.memory_end = static_cast<uint16_t>(w + 0x4000 + c.memory_end_above_buffers);
        make_board(config);
        m().keyboard().type_ahead(board::keys::enter);  // typed before the question: not the answer
        std::string screen_at_wait;
        on().on_key_wait = [&] { screen_at_wait = m().video().text(); };
        m().keyboard().press(board::keys::escape);
        const auto end = run(start_program);
        EXPECT_EQ(end.kind, Kind::exit);
        EXPECT_EQ(end.exit_code, 0);
        // Zero in both counts shows that the Enter typed early was thrown away and the Escape was
        // taken as the answer.
        EXPECT_EQ(m().keyboard().keys_left(), 0u);
        EXPECT_EQ(m().keyboard().buffered(), 0u);
        EXPECT_EQ(m().video().mode(), 2);
        // Left in place, the vectors would point into memory that DOS has taken back after the
        // exit.
        EXPECT_EQ(m().vector(0x23), board::Machine::dos_int23);
        EXPECT_EQ(m().vector(0x24), board::Machine::dos_int24);
        // The screen as the user saw it while the program waited.
        std::vector<std::string> rows;
        for (size_t i = 0, start = 0; i < 25; ++i) {
            // If no line break follows the last row, find gives npos: substr then takes what is
            // left, and start is not used again.
            const size_t nl = screen_at_wait.find('\n', start);
            rows.push_back(screen_at_wait.substr(start, nl - start));
            start = nl + 1;
        }
        for (size_t i = 0; i < c.lines.size(); ++i) {
            const auto& [column, text] = c.lines[i];
            EXPECT_EQ(rows[17 + i].substr(column, std::strlen(text)), text);
        }
        EXPECT_EQ(rows[14].substr(19, 9), " 4. Exit ");
    }
}

TEST_F(StartupTest, refusal_highlights_exit_and_shows_no_enter_hint) {
    board::Config config;
    config.protected_mode = true;
    start(config);
    EXPECT_TRUE(attributes_are(14, 19, 9, 0x20));
    EXPECT_TRUE(attributes_are(11, 19, 11, 0x1B));
    // Items count from 0, so 3 is the fourth label, Exit.
    EXPECT_EQ(state().current_item, 3);
    EXPECT_EQ(row(20), std::string(80, ' '));
}

TEST_F(StartupTest, protected_mode_refusal_runs_no_other_check) {
    board::Config config;
    config.protected_mode = true;
    config.layout.memory_end = 0x0001;  // would fail the memory test too
    start(config);
    EXPECT_EQ(cells(17, 17, 47), "This program cannot be run from Protected-Mode.");
    for (const auto& e : m().trace().events()) {
        const bool hardware =
            e.kind == board::TraceEvent::Kind::port_read || e.kind == board::TraceEvent::Kind::port_write;
        if (hardware) {
            EXPECT_TRUE(e.address == 0x3D4 || e.address == 0x3D5 || e.address == 0xEB) << e.address;
        }
    }
}

TEST_F(StartupTest, one_paragraph_more_than_both_buffers_passes_the_memory_test) {
    board::Config config;
    const uint32_t w = (config.layout.data_area + platform::data_area_bytes) / 16;
    // One more than the 0x4000 paragraphs of both buffers: the end of memory has to lie above
    // their end, not on it.
    config.layout.memory_end = static_cast<uint16_t>(w + 0x4001);
    start(config);
    EXPECT_EQ(cells(17, 13, 53), "Press <Enter> when the cursor is on the desired entry");
}

TEST_F(StartupTest, buffers_ending_past_0xFFFF_paragraphs_never_fit) {
    board::Config config;
    // 0xD000 + 0x4000 is 0x11000 paragraphs. Cut to 16 bits it would be 0x1000, well below 0xFFFF,
    // and the buffers would seem to fit, so the sum needs more than 16 bits.
    config.layout.data_area = 0xD0000;  // W + 0x4000 = 0x11000 and a bit
    config.layout.memory_end = 0xFFFF;
    start(config);
    EXPECT_EQ(cells(17, 15, 49), "There is insufficient memory to run this program.");
}
