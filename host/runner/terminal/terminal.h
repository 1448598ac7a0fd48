// The terminal front end: the board's 80x25 screen drawn with ncurses in
// its attributes' colours (or, on a terminal without colours, with reverse
// video where the background is the brighter), the hardware cursor where
// the CRTC has it, and the terminal's keys turned into BIOS key codes. Two
// status lines go under the screen, so the terminal needs 80x27; a note of
// more lines than the terminal has under the board stands over the board's
// top rows until a key takes it away. F10 and Ctrl+] are the
// front end's own keys: they end the run (Ctrl+] is one byte on any
// terminal, whatever TERM says).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/board/machine.h"

namespace runner {

struct TerminalKey {
    enum class Kind { key, stop, resize, none };
    Kind kind = Kind::none;
    uint16_t code = 0;
    bool ctrl = false;
    const char* name = nullptr;  // of a stop key
};

class Terminal {
public:
    // Takes over the terminal: raw keys (Ctrl-C is a key of the program),
    // no echo. The terminal is given back by the destructor, at exit, and
    // on the signals that end the process.
    Terminal();
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Throws std::runtime_error when this terminal cannot show the board:
    // a TERM that terminfo does not know, or one that cannot move its
    // cursor. Takes nothing over.
    static void check_usable();

    // `note`, when given, stands in the status lines from the second on, in
    // place of the board's status, or over the board where those are too
    // few.
    void draw(board::Machine& machine, const std::string& status, const std::vector<std::string>& note = {});
    // Whether the last draw put the note over the board: the next key then
    // only takes it away.
    bool note_over_screen() const { return note_over_screen_; }
    // Whether the screen and the status lines of the last draw fit. While
    // they do not, the terminal says so in place of the screen, and keys are
    // not the program's.
    bool fits() const;
    // A key, waiting at most timeout_ms (negative: for as long as it takes).
    TerminalKey read_key(int timeout_ms);

    static constexpr const char* stop_key_name = "F10";
    static constexpr const char* other_stop_key_name = "Ctrl+]";
    static constexpr const char* stop_keys_text = "F10 or Ctrl+]";
    static constexpr const char* note_key_text = "A key takes this note away; the program has the keys after it.";

private:
    void start_colours();
    int attributes_of(uint8_t attribute, bool monochrome, short& pair) const;
    void draw_cell(int row, int column, uint8_t character, int attributes, short pair) const;
    void draw_too_small(const std::vector<std::string>& note) const;
    void draw_note_over_screen(const std::vector<std::string>& note) const;
    void define_common_keys();

    bool utf8_ = false;  // the locale's characters are UTF-8: every glyph can be drawn
    int reverse_ = 0;    // A_REVERSE, or A_STANDOUT where the terminal has no reverse video
    bool colours_ = false;
    bool bright_colours_ = false;
    int stride_ = 8;  // colour pairs per background
    bool note_over_screen_ = false;
    int ctrl_home_ = 0;
    int ctrl_end_ = 0;
    int ctrl_left_ = 0;
    int ctrl_right_ = 0;
};

// The terminal's ncurses key as a BIOS key code; nullopt for keys the
// board has no code for.
std::optional<TerminalKey> bios_key(int key);

// Puts the terminal back; safe to call when it was never taken.
void restore_terminal();

}  // namespace runner
