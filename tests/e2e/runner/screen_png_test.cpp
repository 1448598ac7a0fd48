// The screen as a picture: a cell shows its glyph in the console font, in
// the VGA colours of its attribute, the cursor where the CRTC puts it, and
// the PNG holds exactly what was rendered.
#include "host/runner/terminal/screen_png.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "host/board/machine.h"
#include "tests/e2e/board_run.h"

namespace {

using runner::Rgb;

constexpr uint16_t crtc_index = 0x3D4, crtc_data = 0x3D5;
constexpr uint8_t cursor_start = 0x0A, cursor_end = 0x0B, cursor_high = 0x0E, cursor_low = 0x0F;

class ScreenPicture : public ::testing::Test {
protected:
    void put(int row, int column, uint8_t character, uint8_t attribute) {
        const uint32_t at = 0xB8000 + 2 * (row * 80 + column);
        machine.memory().write8(at, character);
        machine.memory().write8(at + 1, attribute);
    }
    void crtc(uint8_t index, uint8_t value) {
        machine.video().port_write(crtc_index, index);
        machine.video().port_write(crtc_data, value);
    }
    void place_cursor(int row, int column, uint8_t start, uint8_t end) {
        const int cell = row * 80 + column;
        crtc(cursor_high, static_cast<uint8_t>(cell >> 8));
        crtc(cursor_low, static_cast<uint8_t>(cell));
        crtc(cursor_start, start);
        crtc(cursor_end, end);
    }
    void hide_cursor() { place_cursor(25, 0, 0x06, 0x07); }
    // The cell as drawn: `on` where the glyph (or its ninth dot) is set.
    void expect_cell(const runner::Picture& p, int row, int column, uint8_t character, Rgb on, Rgb off) {
        const int w = runner::cell_width(font), h = font.height();
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const int source_x = x < font.width() ? x : (character >= 0xC0 && character <= 0xDF ? x - 1 : -1);
                const bool set = source_x >= 0 && font.pixel(character, source_x, y);
                ASSERT_EQ(p.at(column * w + x, row * h + y), set ? on : off) << "dot " << x << ", line " << y;
            }
        }
    }

    board::Machine machine;
    runner::ConsoleFont font = runner::ConsoleFont::load(runner::default_console_font);
};

TEST_F(ScreenPicture, a_cell_has_the_glyph_of_its_byte_in_its_attribute_colours) {
    ASSERT_EQ(font.width(), 8);
    ASSERT_EQ(font.height(), 16);
    int lit = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 8; ++x) lit += font.pixel('A', x, y);
    }
    ASSERT_GT(lit, 10);  // a glyph of its own, not a blank one
    // Bytes above 0x7F reach their code page 437 glyphs: the full block.
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 8; ++x) ASSERT_TRUE(font.pixel(0xDB, x, y) && !font.pixel(' ', x, y)) << x << "," << y;
    }

    hide_cursor();
    put(3, 5, 'A', 0x1E);   // yellow on blue
    put(3, 6, 0xC4, 0x78);  // a box line carries on into the ninth dot; dark grey on light grey
    put(3, 7, 'A', 0xC7);   // blink bit: the background takes bits 4-6 only
    const runner::Picture p = runner::render_screen(machine.video(), font);
    ASSERT_EQ(p.width, 720);
    ASSERT_EQ(p.height, 400);
    expect_cell(p, 3, 5, 'A', runner::vga_colour(0xE), runner::vga_colour(0x1));
    expect_cell(p, 3, 6, 0xC4, runner::vga_colour(0x8), runner::vga_colour(0x7));
    expect_cell(p, 3, 7, 'A', runner::vga_colour(0x7), runner::vga_colour(0x4));
    EXPECT_EQ(runner::vga_colour(0x6), (Rgb{0xAA, 0x55, 0x00}));  // brown, not dark yellow
    EXPECT_EQ(p.at(719, 399), runner::vga_colour(0));
}

TEST_F(ScreenPicture, the_cursor_shows_in_its_cell_scaled_to_the_font_and_not_when_hidden) {
    put(18, 66, ' ', 0x1B);
    place_cursor(18, 66, 0x06, 0x07);  // the colour underline, lines 6-7 of an 8-line cell
    runner::Picture p = runner::render_screen(machine.video(), font);
    const int x0 = 66 * 9, y0 = 18 * 16;
    for (int y = 0; y < 16; ++y) {
        EXPECT_EQ(p.at(x0 + 4, y0 + y), runner::vga_colour(y >= 12 ? 0xB : 0x1)) << y;
    }
    crtc(cursor_start, 0x26);  // bit 5 turns the cursor off
    p = runner::render_screen(machine.video(), font);
    EXPECT_EQ(p.at(x0 + 4, y0 + 15), runner::vga_colour(0x1));
}

TEST_F(ScreenPicture, the_png_holds_the_rendered_pixels) {
    hide_cursor();
    put(0, 0, 0xDA, 0x2F);
    put(24, 79, 'Z', 0x4E);
    const runner::Picture p = runner::render_screen(machine.video(), font);
    e2e::TempDir dir;
    const auto file = dir.path() / "screen.png";
    runner::write_png(file, p);

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_file(&image, file.c_str()), 0) << image.message;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_NE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr), 0) << image.message;
    EXPECT_EQ(static_cast<int>(image.width), p.width);
    EXPECT_EQ(static_cast<int>(image.height), p.height);
    EXPECT_TRUE(pixels == p.rgb);
}

std::vector<uint8_t> read_png(const std::filesystem::path& file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, file.c_str()) == 0) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) return {};
    return pixels;
}

// The text rows in which two pictures of 720x400 differ.
std::set<int> rows_that_differ(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::set<int> rows;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] != b[i]) rows.insert(static_cast<int>(i / (3 * 720) / 16));
    }
    return rows;
}

TEST(BoardPictures, an_upload_leaves_one_picture_a_key_wait_and_one_while_the_flash_is_written) {
    e2e::TempDir board;
    ASSERT_EQ(e2e::run_script(board.path(), "4 Enter").status, 0);
    std::filesystem::copy_file(board.path() / "flash.bin", board.path() / "drive" / "BIOS.ROM");
    const auto png = board.path() / "png";
    const e2e::BoardRun r = e2e::run_script(board.path(), "3 Enter 'BIOS.ROM' Enter @commence y @result Enter",
                                            {"--fast-write", "--png", png.string()});
    ASSERT_EQ(r.status, 3) << r.out << r.err;
    auto picture_of = [](int wait) {
        char name[32];
        std::snprintf(name, sizeof name, "wait-%02d.png", wait);
        return std::string(name);
    };
    const std::string commence = picture_of(r.at("commence").wait), last = picture_of(r.at("result").wait);
    EXPECT_TRUE(std::filesystem::exists(png / last));
    EXPECT_FALSE(std::filesystem::exists(png / picture_of(r.at("result").wait + 1)));

    // Between the commence prompt and the programming only the echoed Y
    // with the cursor gone (row 18) and "Please Wait..." (row 19) change;
    // then the result takes rows 19 and 21, and the run ends on it.
    const auto at_prompt = read_png(png / commence);
    const auto programming = read_png(png / "programming.png");
    const auto end = read_png(png / "end.png");
    ASSERT_EQ(programming.size(), 3u * 720 * 400);
    EXPECT_EQ(rows_that_differ(at_prompt, programming), (std::set<int>{18, 19}));
    EXPECT_EQ(rows_that_differ(programming, end), (std::set<int>{19, 21}));
    EXPECT_TRUE(read_png(png / last) == end);
}

TEST(ConsoleFontFile, that_is_not_a_font_is_refused) {
    e2e::TempDir dir;
    e2e::write_bytes(dir.path() / "not.psf", std::vector<uint8_t>(64, 0x20));
    EXPECT_THROW(runner::ConsoleFont::load(dir.path() / "not.psf"), runner::PictureError);
    EXPECT_THROW(runner::ConsoleFont::load(dir.path() / "missing.psf"), runner::PictureError);
}

}  // namespace
