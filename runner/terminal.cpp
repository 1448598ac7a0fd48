#include "runner/terminal.h"

#ifndef _XOPEN_SOURCE_EXTENDED
#define _XOPEN_SOURCE_EXTENDED 1
#endif
#include <ncursesw/curses.h>

#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include "board/keys.h"
#include "runner/cp437.h"
#include "runner/key_script.h"
#include "runner/screen_text.h"

namespace runner {
namespace {

constexpr int screen_rows = 25;
constexpr int screen_columns = 80;
constexpr int escape_delay_ms = 25;  // Esc alone, not the start of a sequence
constexpr int ascii_escape = 27;
constexpr int ascii_delete = 127;

// The order of the CGA colours against curses' own.
constexpr short curses_colour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

std::atomic<bool> taken{false};

void on_fatal_signal(int signal_number) {
    restore_terminal();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

struct NamedCursesKey {
    int curses;
    uint16_t bios;
};

constexpr NamedCursesKey fixed_keys[] = {
    {KEY_UP, board::keys::up},
    {KEY_DOWN, board::keys::down},
    {KEY_LEFT, board::keys::left},
    {KEY_RIGHT, board::keys::right},
    {KEY_HOME, board::keys::home},
    {KEY_END, board::keys::end},
    {KEY_IC, board::keys::insert},
    {KEY_DC, board::keys::del},
    {KEY_BACKSPACE, board::keys::backspace},
    {KEY_ENTER, board::keys::keypad_enter},
    {KEY_PPAGE, 0x49E0},
    {KEY_NPAGE, 0x51E0},
    {'\r', board::keys::enter},
    {'\n', board::keys::enter},
    {'\t', board::keys::tab},
    {ascii_escape, board::keys::escape},
    {ascii_delete, board::keys::backspace},
    {8, board::keys::backspace},
};

}  // namespace

void restore_terminal() {
    if (taken.exchange(false)) endwin();
}

std::optional<TerminalKey> bios_key(int key) {
    if (key == KEY_F(10)) return TerminalKey{TerminalKey::Kind::stop};
    if (key == KEY_RESIZE) return TerminalKey{TerminalKey::Kind::resize};
    for (const auto& k : fixed_keys) {
        if (k.curses == key) return TerminalKey{TerminalKey::Kind::key, k.bios, false};
    }
    if (key >= KEY_F(1) && key <= KEY_F(9)) {
        return TerminalKey{TerminalKey::Kind::key, static_cast<uint16_t>((0x3B + key - KEY_F(1)) << 8), false};
    }
    if (key >= 0x20 && key <= 0x7E) {
        if (auto code = board::keys::for_character(static_cast<char>(key))) {
            return TerminalKey{TerminalKey::Kind::key, *code, false};
        }
    }
    if (key >= 1 && key <= 26) {  // Ctrl and a letter; Ctrl-C among them
        const auto letter = board::keys::for_character(static_cast<char>('a' + key - 1));
        return TerminalKey{TerminalKey::Kind::key, with_ctrl(*letter), true};
    }
    return std::nullopt;
}

Terminal::Terminal() {
    std::setlocale(LC_ALL, "");
    setenv("ESCDELAY", std::to_string(escape_delay_ms).c_str(), 0);
    if (initscr() == nullptr) throw std::runtime_error("cannot start the terminal");
    taken = true;
    std::atexit(restore_terminal);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE}) {
        std::signal(s, on_fatal_signal);
    }
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    set_escdelay(escape_delay_ms);
    start_colours();
    // The terminal's names of the Ctrl variants, where it has them.
    ctrl_home_ = key_defined("kHOM5");
    ctrl_end_ = key_defined("kEND5");
    ctrl_left_ = key_defined("kLFT5");
    ctrl_right_ = key_defined("kRIT5");
}

Terminal::~Terminal() { restore_terminal(); }

void Terminal::start_colours() {
    if (!has_colors() || start_color() == ERR) return;
    colours_ = true;
    bright_colours_ = COLORS >= 16;
    const int foregrounds = bright_colours_ ? 16 : 8;
    if (COLOR_PAIRS <= 8 * foregrounds) {
        bright_colours_ = false;
        if (COLOR_PAIRS <= 64) {
            colours_ = false;
            return;
        }
    }
    stride_ = bright_colours_ ? 16 : 8;
    for (int bg = 0; bg < 8; ++bg) {
        for (int fg = 0; fg < stride_; ++fg) {
            const short f = static_cast<short>(curses_colour[fg & 7] + (fg >= 8 ? 8 : 0));
            init_pair(static_cast<short>(1 + bg * stride_ + fg), f, curses_colour[bg]);
        }
    }
}

// Colour: foreground and background from the attribute, bright foreground
// as a colour of its own where the terminal has 16, bold where not; bit 7
// blinks, as the adapter does after a mode set. Monochrome: the MDA's
// normal, bright, underline, reverse and invisible.
int Terminal::attributes_of(uint8_t attribute, bool monochrome, short& pair) const {
    int a = A_NORMAL;
    if ((attribute & 0x80) != 0) a |= A_BLINK;
    pair = 0;
    if (monochrome || !colours_) {
        const bool reverse = (attribute & 0x70) == 0x70 && (attribute & 0x07) == 0;
        if (reverse) a |= A_REVERSE;
        if ((attribute & 0x77) == 0) a |= A_INVIS;
        if (!reverse && (attribute & 0x07) == 0x01) a |= A_UNDERLINE;
        if ((attribute & 0x08) != 0) a |= A_BOLD;
        return a;
    }
    int fg = attribute & 0x0F;
    const int bg = attribute >> 4 & 0x07;
    if (fg >= 8 && !bright_colours_) {
        a |= A_BOLD;
        fg -= 8;
    }
    pair = static_cast<short>(1 + bg * stride_ + fg);
    return a;
}

void Terminal::draw(board::Machine& machine, const std::string& status) {
    const board::Video& video = machine.video();
    for (int r = 0; r < screen_rows && r < LINES; ++r) {
        for (int c = 0; c < screen_columns && c < COLS; ++c) {
            const board::Video::Cell cell = video.cell(r, c);
            short pair = 0;
            const int a = attributes_of(cell.attribute, video.monochrome(), pair);
            const wchar_t glyph[2] = {static_cast<wchar_t>(cp437::to_unicode(cell.character)), 0};
            cchar_t cc;
            setcchar(&cc, glyph, static_cast<attr_t>(a), pair, nullptr);
            mvadd_wch(r, c, &cc);
        }
    }
    attrset(A_NORMAL);
    const std::string keys_line = std::string(stop_key_name) + " ends the run.  " + status;
    if (LINES > screen_rows) mvaddnstr(screen_rows, 0, keys_line.c_str(), COLS), clrtoeol();
    if (LINES > screen_rows + 1) mvaddnstr(screen_rows + 1, 0, board_status(machine).c_str(), COLS), clrtoeol();
    if (LINES < screen_rows + 2 || COLS < screen_columns) {
        mvaddnstr(LINES - 1, 0, "The terminal is smaller than 80x27: part of the screen is not shown.", COLS);
    }
    const CursorShape shape = cursor_shape(video);
    if (shape == CursorShape::hidden) {
        curs_set(0);
    } else {
        const int cell = video.cursor_cell();
        move(cell / screen_columns, cell % screen_columns);
        if (curs_set(shape == CursorShape::block ? 2 : 1) == ERR) curs_set(1);
    }
    refresh();
}

TerminalKey Terminal::read_key(int timeout_ms) {
    timeout(timeout_ms);
    const int key = getch();
    if (key == ERR) return {};
    if (key != 0 && (key == ctrl_home_ || key == ctrl_end_ || key == ctrl_left_ || key == ctrl_right_)) {
        const uint16_t plain = key == ctrl_home_   ? board::keys::home
                               : key == ctrl_end_  ? board::keys::end
                               : key == ctrl_left_ ? board::keys::left
                                                   : board::keys::right;
        return {TerminalKey::Kind::key, with_ctrl(plain), true};
    }
    if (auto k = bios_key(key)) {
        if (k->kind == TerminalKey::Kind::resize) clear();  // what lay outside the old size
        return *k;
    }
    return {};
}

}  // namespace runner
