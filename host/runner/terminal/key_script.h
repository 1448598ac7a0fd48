// Key scripts: what a person types, written down. Named keys ("Down",
// "Enter", "KpEnter", "Ctrl+Home"), a key repeated ("Down*3"), single
// characters ("y"), and typed text in quotes ("'BACKUP.BIN'" or
// "\"A:\\NEW.BIN\""), a key typed ahead ("Ahead+x": pressed together with the
// key before it, while the program is still busy). Blanks and commas
// separate; '#' starts a comment that runs to the end of the line.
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

struct KeyScriptError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::vector<ScriptedKey> parse_key_script(const std::string& text);
// The code of `key` while Ctrl is held, as the BIOS reports it.
uint16_t with_ctrl(uint16_t key);
// How to write a key script, for --help.
std::string key_script_help();

}  // namespace runner
