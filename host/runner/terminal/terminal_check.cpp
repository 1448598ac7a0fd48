// Whether the terminal can show the board, asked of terminfo before
// anything is taken over. On its own: term.h names every capability as a
// macro (tab, lines, columns...), which the rest of the runner must not see.
#include "host/runner/terminal/terminal.h"

#ifndef _XOPEN_SOURCE_EXTENDED
#define _XOPEN_SOURCE_EXTENDED 1
#endif
#include <ncursesw/curses.h>
#include <ncursesw/term.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace runner {

void Terminal::check_usable() {
    const char* term = std::getenv("TERM");
    const std::string name = term != nullptr && *term != '\0' ? term : "(not set)";
    int error = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &error) != OK) {
        throw std::runtime_error(
            "cannot draw the board on this terminal: TERM=" + name +
            (error == -1 ? " finds no terminfo database" : " is unknown to terminfo or cannot move its cursor"));
    }
    const char* move = tigetstr("cup");
    const bool addressable = move != nullptr && move != reinterpret_cast<char*>(-1);
    del_curterm(cur_term);
    if (!addressable) {
        throw std::runtime_error("cannot draw the board on this terminal: TERM=" + name + " cannot move its cursor");
    }
}

}  // namespace runner
