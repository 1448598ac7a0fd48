// The board's text screen as a picture: each cell drawn with a console font
// of the host (a PSF file, as Debian's console fonts are) in the VGA colours
// of its attribute, the cursor where the CRTC puts it, written as a PNG.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/board/devices/video.h"

namespace runner {

struct PictureError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The VGA text font of Debian's console-data, in code page 437 order.
inline const char* const default_console_font = "/usr/share/consolefonts/default8x16.psf.gz";

class ConsoleFont {
public:
    // A PSF 1 or 2 file, gzipped or not. Throws PictureError.
    static ConsoleFont load(const std::filesystem::path& file);

    int width() const { return width_; }
    int height() const { return height_; }
    // Whether the glyph that shows screen byte `byte` has pixel (x, y) set.
    bool pixel(uint8_t byte, int x, int y) const;

private:
    ConsoleFont() = default;

    int width_ = 0, height_ = 0, row_bytes_ = 0;
    std::vector<uint8_t> glyphs_;
    std::array<uint32_t, 256> glyph_of_byte_{};
};

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
    bool operator!=(const Rgb& o) const { return !(*this == o); }
};

// The 16 colours of the VGA's default palette.
Rgb vga_colour(int index);

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // rows top down, 3 bytes a pixel

    Rgb at(int x, int y) const {
        const size_t i = 3 * (static_cast<size_t>(y) * width + x);
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// The width a cell takes: an 8-dot font gets the VGA's ninth dot, blank but
// for the line-drawing characters 0xC0-0xDF, which carry their last column on.
int cell_width(const ConsoleFont& font);
Picture render_screen(const board::Video& video, const ConsoleFont& font);
void write_png(const std::filesystem::path& file, const Picture& picture);

// The pictures of one run in a folder: wait-01.png... at each key wait,
// programming.png once a programming pass has begun, end.png at the end.
class ScreenPictures {
public:
    ScreenPictures(std::filesystem::path folder, ConsoleFont font);

    void at_key_wait(const board::Video& video);
    // Called at each flash write; takes one picture, the first time the
    // part has begun a programming pass.
    void at_flash_write(const board::Video& video, int passes_begun);
    void at_end(const board::Video& video);

private:
    void take(const board::Video& video, const std::string& name);

    std::filesystem::path folder_;
    ConsoleFont font_;
    int waits_ = 0;
    bool programming_taken_ = false;
};

}  // namespace runner
