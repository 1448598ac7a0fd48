#include "host/runner/terminal/screen_png.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "host/runner/terminal/cp437.h"

namespace runner {
namespace fs = std::filesystem;
namespace {

constexpr int rows = board::Video::rows;
constexpr int columns = board::Video::columns;

// PSF 1: 2 magic bytes, mode, glyph height; 8 dots wide.
constexpr uint8_t psf1_magic[2] = {0x36, 0x04};
constexpr uint8_t psf1_512_glyphs = 0x01;
constexpr uint8_t psf1_has_table = 0x06;
constexpr uint16_t psf1_sequence = 0xFFFE;
constexpr uint16_t psf1_glyph_end = 0xFFFF;
// PSF 2: magic, then seven 32-bit words.
constexpr uint8_t psf2_magic[4] = {0x72, 0xB5, 0x4A, 0x86};
constexpr uint32_t psf2_has_table = 0x01;
constexpr uint8_t psf2_sequence = 0xFE;
constexpr uint8_t psf2_glyph_end = 0xFF;

constexpr uint8_t first_line_drawing = 0xC0;
constexpr uint8_t last_line_drawing = 0xDF;

constexpr Rgb palette[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

std::vector<uint8_t> read_font_file(const fs::path& file) {
    gzFile in = gzopen(file.c_str(), "rb");  // reads plain files as they are
    if (in == nullptr) throw PictureError("cannot read the console font " + file.string());
    std::vector<uint8_t> bytes;
    uint8_t chunk[16384];
    int n = 0;
    while ((n = gzread(in, chunk, sizeof chunk)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    gzclose(in);
    if (n < 0) throw PictureError("cannot read the console font " + file.string());
    return bytes;
}

uint32_t word_at(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// One code point of a PSF 2 table; `at` moves past it.
char32_t utf8_at(const std::vector<uint8_t>& b, size_t& at) {
    const uint8_t lead = b[at++];
    int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    char32_t c = more == 0 ? lead : lead & (0x3F >> more);
    for (; more > 0 && at < b.size(); --more) c = c << 6 | (b[at++] & 0x3F);
    return c;
}

// How a cell's attribute looks: monochrome adapters know only normal,
// bright, underlined and reverse.
struct Look {
    Rgb foreground, background;
    bool underline;
};

Look look_of(uint8_t attribute, bool monochrome) {
    if (!monochrome) return {palette[attribute & 0x0F], palette[(attribute >> 4) & 0x07], false};
    const Rgb black = palette[0], grey = palette[7];
    if ((attribute & 0x77) == 0x70) return {black, grey, false};
    if ((attribute & 0x77) == 0x00) return {black, black, false};
    return {(attribute & 0x08) != 0 ? palette[15] : grey, black, (attribute & 0x07) == 0x01};
}

void put(Picture& p, int x, int y, Rgb c) {
    const size_t i = 3 * (static_cast<size_t>(y) * p.width + x);
    p.rgb[i] = c.r;
    p.rgb[i + 1] = c.g;
    p.rgb[i + 2] = c.b;
}

// The cursor's lines are given for the character cell the BIOS shapes
// assume (8 lines on colour, 14 on monochrome); the font's cell may be
// taller, so they are scaled to it.
void draw_cursor(Picture& p, const board::Video& video, const ConsoleFont& font) {
    if (!video.cursor_visible()) return;
    const int start = video.cursor_start_line() & 0x1F;
    const int end = video.cursor_end_line() & 0x1F;
    if (start > end) return;
    const int assumed = video.monochrome() ? 14 : 8;
    const int h = font.height();
    const int first = std::min(h - 1, start * h / assumed);
    const int last = std::min(h - 1, (end + 1) * h / assumed - 1);
    const int cell = video.cursor_cell();
    const int row = cell / columns, column = cell % columns;
    const Rgb colour = look_of(video.cell(row, column).attribute, video.monochrome()).foreground;
    const int w = cell_width(font);
    for (int y = first; y <= last; ++y) {
        for (int x = 0; x < w; ++x) put(p, column * w + x, row * h + y, colour);
    }
}

}  // namespace

ConsoleFont ConsoleFont::load(const fs::path& file) {
    const std::vector<uint8_t> b = read_font_file(file);
    ConsoleFont font;
    uint32_t count = 0, glyph_bytes = 0;
    size_t glyphs_at = 0;
    bool table = false, psf2 = false;
    if (b.size() >= 4 && b[0] == psf1_magic[0] && b[1] == psf1_magic[1]) {
        count = (b[2] & psf1_512_glyphs) != 0 ? 512 : 256;
        table = (b[2] & psf1_has_table) != 0;
        font.width_ = 8;
        font.height_ = b[3];
        glyph_bytes = b[3];
        glyphs_at = 4;
    } else if (b.size() >= 32 && std::equal(psf2_magic, psf2_magic + 4, b.begin())) {
        psf2 = true;
        glyphs_at = word_at(b, 8);
        table = (word_at(b, 12) & psf2_has_table) != 0;
        count = word_at(b, 16);
        glyph_bytes = word_at(b, 20);
        font.height_ = static_cast<int>(word_at(b, 24));
        font.width_ = static_cast<int>(word_at(b, 28));
    } else {
        throw PictureError(file.string() + " is not a PSF console font");
    }
    font.row_bytes_ = (font.width_ + 7) / 8;
    const size_t table_at = glyphs_at + size_t{count} * glyph_bytes;
    if (font.width_ <= 0 || font.height_ <= 0 || count < 256 ||
        glyph_bytes < static_cast<uint32_t>(font.row_bytes_ * font.height_) || table_at > b.size()) {
        throw PictureError(file.string() + " is not a PSF console font");
    }
    font.glyphs_.assign(b.begin() + static_cast<long>(glyphs_at), b.begin() + static_cast<long>(table_at));
    // Glyphs are laid out at glyph_bytes apart; keep that stride.
    font.row_bytes_ = static_cast<int>(glyph_bytes / static_cast<uint32_t>(font.height_));

    // Without a table the font is taken to be in code page 437 order.
    for (uint32_t i = 0; i < 256; ++i) font.glyph_of_byte_[i] = i;
    if (!table) return font;
    std::map<char32_t, uint32_t> glyph_of;
    size_t at = table_at;
    for (uint32_t glyph = 0; glyph < count && at < b.size(); ++glyph) {
        bool in_sequence = false;
        while (at < b.size()) {
            if (psf2) {
                if (b[at] == psf2_glyph_end) {
                    ++at;
                    break;
                }
                if (b[at] == psf2_sequence) {
                    in_sequence = true;
                    ++at;
                    continue;
                }
                const char32_t c = utf8_at(b, at);
                if (!in_sequence) glyph_of.emplace(c, glyph);
            } else {
                if (at + 1 >= b.size()) {
                    at = b.size();
                    break;
                }
                const uint16_t v = static_cast<uint16_t>(b[at] | b[at + 1] << 8);
                at += 2;
                if (v == psf1_glyph_end) break;
                if (v == psf1_sequence) in_sequence = true;
                if (!in_sequence) glyph_of.emplace(v, glyph);
            }
        }
    }
    for (uint32_t i = 0; i < 256; ++i) {
        const auto it = glyph_of.find(cp437::to_unicode(static_cast<uint8_t>(i)));
        if (it != glyph_of.end()) font.glyph_of_byte_[i] = it->second;
    }
    return font;
}

bool ConsoleFont::pixel(uint8_t byte, int x, int y) const {
    const size_t glyph = glyph_of_byte_[byte];
    const size_t at = (glyph * static_cast<size_t>(height_) + static_cast<size_t>(y)) * row_bytes_ + x / 8;
    return (glyphs_[at] & (0x80 >> (x % 8))) != 0;
}

Rgb vga_colour(int index) { return palette[index & 0x0F]; }

int cell_width(const ConsoleFont& font) { return font.width() == 8 ? 9 : font.width(); }

Picture render_screen(const board::Video& video, const ConsoleFont& font) {
    const int w = cell_width(font), h = font.height();
    Picture p;
    p.width = columns * w;
    p.height = rows * h;
    p.rgb.resize(3 * static_cast<size_t>(p.width) * p.height);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const board::Video::Cell cell = video.cell(row, column);
            const Look look = look_of(cell.attribute, video.monochrome());
            const bool line_drawing = cell.character >= first_line_drawing && cell.character <= last_line_drawing;
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    bool on = false;
                    if (x < font.width()) {
                        on = font.pixel(cell.character, x, y);
                    } else if (line_drawing) {
                        on = font.pixel(cell.character, font.width() - 1, y);
                    }
                    if (look.underline && y == h - 1) on = true;
                    put(p, column * w + x, row * h + y, on ? look.foreground : look.background);
                }
            }
        }
    }
    draw_cursor(p, video, font);
    return p;
}

void write_png(const fs::path& file, const Picture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width);
    image.height = static_cast<png_uint_32>(picture.height);
    image.format = PNG_FORMAT_RGB;
    if (png_image_write_to_file(&image, file.c_str(), 0, picture.rgb.data(), 0, nullptr) == 0) {
        throw PictureError("cannot write " + file.string() + ": " + image.message);
    }
}

ScreenPictures::ScreenPictures(fs::path folder, ConsoleFont font) : folder_(std::move(folder)), font_(std::move(font)) {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (!fs::is_directory(folder_)) throw PictureError("cannot use " + folder_.string() + " as a folder");
}

void ScreenPictures::take(const board::Video& video, const std::string& name) {
    write_png(folder_ / name, render_screen(video, font_));
}

void ScreenPictures::at_key_wait(const board::Video& video) {
    char name[32];
    std::snprintf(name, sizeof name, "wait-%02d.png", ++waits_);
    take(video, name);
}

void ScreenPictures::at_flash_write(const board::Video& video, int passes_begun) {
    if (programming_taken_ || passes_begun == 0) return;
    programming_taken_ = true;
    take(video, "programming.png");
}

void ScreenPictures::at_end(const board::Video& video) { take(video, "end.png"); }

}  // namespace runner
