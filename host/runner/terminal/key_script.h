// Key scripts: what a person types, written down. Named keys ("Down",
// "Enter", "KpEnter", "Ctrl+Home"), a key repeated ("Down*3"), single
// characters ("y"), and typed text in quotes ("'BACKUP.BIN'" or
// "\"A:\\NEW.BIN\""), a key typed ahead ("Ahead+x": pressed together with the
// key before it, while the program is still busy). Blanks and commas
// separate; '#' starts a comment that runs to the end of the line. A mark
// ("@result") names the point where it stands, so that a test asks for the
// screen there by name rather than by counting keys: the key wait at which
// the program asks for the key that follows it, or, at the script's end,
// for one the script does not have.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace runner {

struct ScriptedKey {
    uint16_t code;
    bool ctrl = false;
    bool ahead = false;
    std::string label;  // how the script named it
};

struct KeyMark {
    std::string name;   // without its '@'
    size_t before = 0;  // the index of the key it stands before: the count of keys at the script's end
};

struct KeyScript {
    std::vector<ScriptedKey> keys;
    std::vector<KeyMark> marks;  // in the script's order, each name once

    // The names of the marks that stand before key `index`.
    std::vector<std::string> marks_before(size_t index) const;
};

struct KeyScriptError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

KeyScript parse_key_script(const std::string& text);
// The code of `key` while Ctrl is held, as the BIOS reports it.
uint16_t with_ctrl(uint16_t key);
// How to write a key script, for --help.
std::string key_script_help();

}  // namespace runner
