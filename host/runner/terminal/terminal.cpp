#include "host/runner/terminal/terminal.h"

#ifndef _XOPEN_SOURCE_EXTENDED
#define _XOPEN_SOURCE_EXTENDED 1
#endif
#include <langinfo.h>
#include <ncursesw/curses.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <stdexcept>

#include "host/board/devices/video.h"
#include "host/board/services/keys.h"
#include "host/runner/terminal/cp437.h"
#include "host/runner/terminal/key_script.h"
#include "host/runner/terminal/screen_text.h"

namespace runner {
namespace {

constexpr int screen_rows = board::Video::rows;
constexpr int screen_columns = board::Video::columns;
constexpr int least_status_lines = 2;
constexpr int ctrl_close_bracket = 0x1D;
constexpr int escape_delay_ms = 25;  // Esc alone, not the start of a sequence
constexpr int ascii_escape = 27;
constexpr int ascii_delete = 127;

// The order of the CGA colours against curses' own.
constexpr short curses_colour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Where the locale cannot show a glyph: the terminal's line-drawing set,
// by the letter that names each of its characters. Code page 437 from
// 0xB0: the shades, then the single, double and mixed box lines (each to
// the single line of the same shape), then the blocks.
constexpr uint8_t first_box_byte = 0xB0;
constexpr char box_glyphs[] = "aaaxuuukkuxkjjjkmvwtqnttmlvwtqnvvwwmmllnnjl00000";
static_assert(sizeof box_glyphs - 1 == 0xE0 - first_box_byte);
struct LineDrawing {
    uint8_t byte;
    char glyph;
};
constexpr LineDrawing other_glyphs[] = {
    {0x10, '+'}, {0x11, ','}, {0x18, '-'}, {0x19, '.'}, {0x1A, '+'}, {0x1B, ','}, {0x1E, '-'}, {0x1F, '.'}, {0x9C, '}'},
    {0xE3, '{'}, {0xF1, 'g'}, {0xF2, 'z'}, {0xF3, 'y'}, {0xF8, 'f'}, {0xF9, '~'}, {0xFA, '~'}, {0xFE, '0'},
};

// The CGA colours' brightness (ITU-R 601 luma of their RGB), for a terminal
// without colours: where the background is the brighter, the cell is drawn
// in reverse video, as the highlight of the menu is.
constexpr uint8_t luma[16] = {0, 19, 100, 119, 51, 70, 101, 170, 85, 104, 185, 204, 136, 155, 236, 255};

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

// The sequences VT220-like terminals (xterm, the Linux console, rxvt...)
// send for the keys the board knows, in both cursor modes: with TERM naming
// another terminal, terminfo lacks some of them, and F10 or an arrow would
// reach the program as Esc and letters.
struct CommonSequence {
    const char* sequence;
    int curses;
};
constexpr CommonSequence common_sequences[] = {
    {"\x1b[A", KEY_UP},     {"\x1bOA", KEY_UP},      {"\x1b[B", KEY_DOWN},   {"\x1bOB", KEY_DOWN},
    {"\x1b[C", KEY_RIGHT},  {"\x1bOC", KEY_RIGHT},   {"\x1b[D", KEY_LEFT},   {"\x1bOD", KEY_LEFT},
    {"\x1b[H", KEY_HOME},   {"\x1bOH", KEY_HOME},    {"\x1b[1~", KEY_HOME},  {"\x1b[7~", KEY_HOME},
    {"\x1b[F", KEY_END},    {"\x1bOF", KEY_END},     {"\x1b[4~", KEY_END},   {"\x1b[8~", KEY_END},
    {"\x1b[2~", KEY_IC},    {"\x1b[3~", KEY_DC},     {"\x1b[5~", KEY_PPAGE}, {"\x1b[6~", KEY_NPAGE},
    {"\x1bOP", KEY_F(1)},   {"\x1bOQ", KEY_F(2)},    {"\x1bOR", KEY_F(3)},   {"\x1bOS", KEY_F(4)},
    {"\x1b[11~", KEY_F(1)}, {"\x1b[12~", KEY_F(2)},  {"\x1b[13~", KEY_F(3)}, {"\x1b[14~", KEY_F(4)},
    {"\x1b[15~", KEY_F(5)}, {"\x1b[17~", KEY_F(6)},  {"\x1b[18~", KEY_F(7)}, {"\x1b[19~", KEY_F(8)},
    {"\x1b[20~", KEY_F(9)}, {"\x1b[21~", KEY_F(10)}, {"\x1bOM", KEY_ENTER},
};

// Ctrl with the cursor keys, where terminfo names none: codes of our own.
struct CtrlSequence {
    const char* capability;
    const char* sequence;
};
constexpr CtrlSequence ctrl_sequences[] = {
    {"kHOM5", "\x1b[1;5H"}, {"kEND5", "\x1b[1;5F"}, {"kLFT5", "\x1b[1;5D"}, {"kRIT5", "\x1b[1;5C"}};
constexpr int first_own_key = KEY_MAX + 1;

}  // namespace

void restore_terminal() {
    if (taken.exchange(false)) endwin();
}

std::optional<TerminalKey> bios_key(int key) {
    if (key == KEY_F(10)) return TerminalKey{TerminalKey::Kind::stop, 0, false, Terminal::stop_key_name};
    if (key == ctrl_close_bracket) return TerminalKey{TerminalKey::Kind::stop, 0, false, Terminal::other_stop_key_name};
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

namespace {

bool has_string(const char* capability) {
    const char* s = tigetstr(capability);
    return s != nullptr && s != reinterpret_cast<char*>(-1);
}

// The key code ncurses gives the terminal's sequence for `capability`
// (kHOM5: Ctrl+Home), 0 where the terminal has none.
int key_of(const char* capability) {
    if (!has_string(capability)) return 0;
    const int code = key_defined(tigetstr(capability));
    return code > 0 ? code : 0;
}

// A run killed with SIGKILL cannot give the terminal back, and the shell
// hands the next program the raw modes it left. Taken over from those, they
// would be what this run gives back at its end.
void start_from_line_mode() {
    termios t{};
    if (tcgetattr(STDIN_FILENO, &t) != 0 || (t.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO)) return;
    t.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ISIG | IEXTEN;
    t.c_iflag |= ICRNL;
    t.c_oflag |= OPOST | ONLCR;
    tcsetattr(STDIN_FILENO, TCSANOW, &t);
}

}  // namespace

Terminal::Terminal() {
    start_from_line_mode();
    std::setlocale(LC_ALL, "");
    utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    setenv("ESCDELAY", std::to_string(escape_delay_ms).c_str(), 0);
    // newterm, not initscr: a terminal it cannot use is an error to report,
    // not an exit from inside the library.
    if (newterm(nullptr, stdout, stdin) == nullptr) throw std::runtime_error("cannot start the terminal");
    taken = true;
    std::atexit(restore_terminal);
    // SIGINT, SIGTERM and SIGHUP end the run in order (stop_signal.h).
    for (int s : {SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE}) {
        std::signal(s, on_fatal_signal);
    }
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    set_escdelay(escape_delay_ms);
    start_colours();
    reverse_ = has_string("rev") ? A_REVERSE : A_STANDOUT;
    define_common_keys();
}

void Terminal::define_common_keys() {
    for (const auto& k : common_sequences) {
        if (key_defined(k.sequence) == 0) define_key(k.sequence, k.curses);
    }
    int* const ctrl_codes[] = {&ctrl_home_, &ctrl_end_, &ctrl_left_, &ctrl_right_};
    for (size_t i = 0; i < std::size(ctrl_sequences); ++i) {
        int& code = *ctrl_codes[i];
        code = key_of(ctrl_sequences[i].capability);
        if (code != 0) continue;
        code = key_defined(ctrl_sequences[i].sequence);
        if (code > 0) continue;
        code = first_own_key + static_cast<int>(i);
        define_key(ctrl_sequences[i].sequence, code);
    }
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
    int fg = attribute & 0x0F;
    const int bg = attribute >> 4 & 0x07;
    if (monochrome) {
        const bool reverse = (attribute & 0x70) == 0x70 && (attribute & 0x07) == 0;
        if (reverse) a |= reverse_;
        if ((attribute & 0x77) == 0) a |= A_INVIS;
        if (!reverse && (attribute & 0x07) == 0x01) a |= A_UNDERLINE;
        if ((attribute & 0x08) != 0) a |= A_BOLD;
        return a;
    }
    if (!colours_) {
        if (luma[bg] > luma[fg]) a |= reverse_;
        if (fg >= 8) a |= A_BOLD;
        return a;
    }
    if (fg >= 8 && !bright_colours_) {
        a |= A_BOLD;
        fg -= 8;
    }
    pair = static_cast<short>(1 + bg * stride_ + fg);
    return a;
}

bool Terminal::fits() const { return LINES >= screen_rows + least_status_lines && COLS >= screen_columns; }

// A glyph the locale cannot show comes from the line-drawing set, or as
// the locale's own byte, or as '?'.
void Terminal::draw_cell(int row, int column, uint8_t character, int attributes, short pair) const {
    const char32_t unicode = cp437::to_unicode(character);
    if (utf8_) {
        const wchar_t glyph[2] = {static_cast<wchar_t>(unicode), 0};
        cchar_t cc;
        setcchar(&cc, glyph, static_cast<attr_t>(attributes), pair, nullptr);
        mvadd_wch(row, column, &cc);
        return;
    }
    chtype ch = '?';
    if (unicode >= 0x20 && unicode < 0x7F) {
        ch = static_cast<chtype>(unicode);
    } else if (character >= first_box_byte && character < first_box_byte + sizeof box_glyphs - 1) {
        ch = NCURSES_ACS(box_glyphs[character - first_box_byte]);
    } else {
        for (const auto& g : other_glyphs) {
            if (g.byte == character) ch = NCURSES_ACS(g.glyph);
        }
        const int narrow = std::wctob(static_cast<wint_t>(unicode));
        if (ch == '?' && narrow != EOF) ch = static_cast<unsigned char>(narrow);
    }
    mvaddch(row, column, ch | static_cast<chtype>(attributes) | COLOR_PAIR(pair));
}

namespace {

// Broken between words, to lines of at most `width` columns.
std::vector<std::string> wrapped(const std::string& text, int width) {
    std::vector<std::string> lines(1);
    size_t from = 0;
    while (from < text.size()) {
        const size_t space = std::min(text.find(' ', from), text.size());
        const std::string word = text.substr(from, space - from);
        const size_t with = lines.back().size() + (lines.back().empty() ? 0 : 1) + word.size();
        if (!lines.back().empty() && with > static_cast<size_t>(std::max(width, 1))) lines.emplace_back();
        lines.back() += (lines.back().empty() ? "" : " ") + word;
        from = space + 1;
    }
    return lines;
}

}  // namespace

// The note too, after a blank line: what the last run left is worth
// reading before the window is made larger.
void Terminal::draw_too_small(const std::vector<std::string>& note) const {
    erase();
    const std::string text = "The terminal is " + std::to_string(COLS) + "x" + std::to_string(LINES) +
                             ": the board's screen and its status lines need " + std::to_string(screen_columns) + "x" +
                             std::to_string(screen_rows + least_status_lines) + ". Make it larger to go on; " +
                             stop_keys_text + " ends the run.";
    int row = 0;
    for (const auto& line : wrapped(text, COLS)) mvaddnstr(row++, 0, line.c_str(), COLS);
    ++row;
    for (const auto& line : note) mvaddnstr(row++, 0, line.c_str(), COLS);
    curs_set(0);
    refresh();
}

void Terminal::draw(board::Machine& machine, const std::string& status, const std::vector<std::string>& note) {
    if (!fits()) {
        draw_too_small(note);
        return;
    }
    // A note gets the lines under the board where the terminal has them,
    // else it stands over the board's top rows until a key takes it away.
    const int below_rows = LINES - screen_rows - 1;
    note_over_screen_ = !note.empty() && static_cast<int>(note.size()) > below_rows;
    const board::Video& video = machine.video();
    for (int r = 0; r < screen_rows; ++r) {
        for (int c = 0; c < screen_columns; ++c) {
            const board::Video::Cell cell = video.cell(r, c);
            short pair = 0;
            const int a = attributes_of(cell.attribute, video.monochrome(), pair);
            draw_cell(r, c, cell.character, a, pair);
        }
    }
    attrset(A_NORMAL);
    const std::string keys_line = std::string(stop_keys_text) + " ends the run.  " + status;
    const std::vector<std::string> below =
        note.empty() || note_over_screen_ ? std::vector<std::string>{board_status(machine)} : note;
    mvaddnstr(screen_rows, 0, keys_line.c_str(), COLS);
    clrtoeol();
    for (size_t i = 0; i < below.size(); ++i) {
        mvaddnstr(screen_rows + 1 + static_cast<int>(i), 0, below[i].c_str(), COLS);
        clrtoeol();
    }
    clrtobot();
    if (note_over_screen_) draw_note_over_screen(note);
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

void Terminal::draw_note_over_screen(const std::vector<std::string>& note) const {
    std::vector<std::string> lines = note;
    lines.push_back(note_key_text);
    attrset(reverse_);
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        line.resize(screen_columns, ' ');
        mvaddnstr(static_cast<int>(i), 0, line.c_str(), COLS);
    }
    attrset(A_NORMAL);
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
