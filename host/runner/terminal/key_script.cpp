#include "host/runner/terminal/key_script.h"

#include <algorithm>
#include <cctype>

#include "host/board/services/keys.h"

namespace runner {
namespace {

struct CtrlVariant {
    uint16_t key;
    uint16_t with_ctrl;
};

// What the BIOS gives for a key pressed with Ctrl, where the code changes.
constexpr CtrlVariant ctrl_variants[] = {
    {board::keys::home, 0x77E0},         {board::keys::end, 0x75E0},         {board::keys::left, 0x73E0},
    {board::keys::right, 0x74E0},        {board::keys::up, 0x8DE0},          {board::keys::down, 0x91E0},
    {board::keys::insert, 0x92E0},       {board::keys::del, 0x93E0},         {board::keys::keypad_home, 0x7700},
    {board::keys::keypad_end, 0x7500},   {board::keys::keypad_left, 0x7300}, {board::keys::keypad_right, 0x7400},
    {board::keys::enter, 0x1C0A},        {board::keys::backspace, 0x0E7F},   {board::keys::tab, 0x9400},
    {board::keys::keypad_enter, 0xE00A},
};

constexpr int max_repeat = 1000;

bool separator(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0 || c == ','; }

uint16_t named_key(const std::string& name) {
    if (auto code = board::keys::for_name(name)) return *code;
    if (name.size() == 1) {
        if (auto code = board::keys::for_character(name[0])) return *code;
    }
    throw KeyScriptError("unknown key '" + name + "' (keys: " + board::keys::names() + ", or one character)");
}

// "Ctrl+", "ahead+": a prefix in any case, before a key name.
bool take_prefix(std::string& name, const std::string& prefix) {
    if (name.size() <= prefix.size()) return false;
    std::string head = name.substr(0, prefix.size());
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (head != prefix) return false;
    name.erase(0, prefix.size());
    return true;
}

void add_word(const std::string& word, std::vector<ScriptedKey>& keys) {
    std::string name = word;
    int count = 1;
    if (const size_t star = name.find('*'); star != std::string::npos && star > 0) {
        const std::string n = name.substr(star + 1);
        if (n.empty() || n.size() > 4 || n.find_first_not_of("0123456789") != std::string::npos || std::stoi(n) < 1 ||
            std::stoi(n) > max_repeat) {
            throw KeyScriptError("bad repeat count in '" + word + "' (1 to " + std::to_string(max_repeat) + ")");
        }
        count = std::stoi(n);
        name.resize(star);
    }
    const bool ahead = take_prefix(name, "ahead+");
    const bool ctrl = take_prefix(name, "ctrl+");
    uint16_t code = named_key(name);
    if (ctrl) code = with_ctrl(code);
    const std::string label = word.substr(0, word.find('*', 1));
    for (int i = 0; i < count; ++i) keys.push_back({code, ctrl, ahead, label});
}

// "@result": '@' and a letter, then letters, digits, '-' and '_'. A word
// of '@' alone stays the key that types it.
bool is_mark(const std::string& word) {
    if (word.size() < 2 || word[0] != '@' || std::isalpha(static_cast<unsigned char>(word[1])) == 0) return false;
    return std::all_of(word.begin() + 1, word.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_'; });
}

// A name asked for must name one point; and a key typed ahead is in the
// buffer before the program could wait for it, so a mark before one would
// name a wait that never comes.
void check_marks(const KeyScript& script) {
    for (size_t i = 0; i < script.marks.size(); ++i) {
        const KeyMark& m = script.marks[i];
        for (size_t j = 0; j < i; ++j) {
            if (script.marks[j].name == m.name) throw KeyScriptError("the mark @" + m.name + " stands twice");
        }
        if (m.before < script.keys.size() && script.keys[m.before].ahead) {
            throw KeyScriptError("the mark @" + m.name +
                                 " stands before a key typed ahead, for which the program never waits");
        }
    }
}

void add_text(const std::string& text, std::vector<ScriptedKey>& keys) {
    for (char c : text) {
        const auto code = board::keys::for_character(c);
        if (!code) throw KeyScriptError(std::string("no key types the character '") + c + "'");
        keys.push_back({*code, false, false, std::string(1, c)});
    }
}

}  // namespace

uint16_t with_ctrl(uint16_t key) {
    for (const auto& v : ctrl_variants) {
        if (v.key == key) return v.with_ctrl;
    }
    const char c = static_cast<char>(key & 0xFF);
    if (std::isalpha(static_cast<unsigned char>(c))) {
        return static_cast<uint16_t>((key & 0xFF00) | (std::toupper(static_cast<unsigned char>(c)) & 0x1F));
    }
    return key;
}

std::vector<std::string> KeyScript::marks_before(size_t index) const {
    std::vector<std::string> names;
    for (const KeyMark& m : marks) {
        if (m.before == index) names.push_back(m.name);
    }
    return names;
}

KeyScript parse_key_script(const std::string& text) {
    KeyScript script;
    std::vector<ScriptedKey>& keys = script.keys;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (separator(c)) {
            ++i;
        } else if (c == '#') {
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (c == '"' || c == '\'') {
            const size_t close = text.find(c, i + 1);
            if (close == std::string::npos)
                throw KeyScriptError(std::string("text opened with ") + c + " is never closed");
            add_text(text.substr(i + 1, close - i - 1), keys);
            i = close + 1;
        } else {
            size_t end = i;
            while (end < text.size() && !separator(text[end]) && text[end] != '#') ++end;
            const std::string word = text.substr(i, end - i);
            if (is_mark(word)) {
                script.marks.push_back({word.substr(1), keys.size()});
            } else {
                add_word(word, keys);
            }
            i = end;
        }
    }
    check_marks(script);
    return script;
}

std::string key_script_help() {
    return "Key scripts: named keys (" + board::keys::names() +
           "), Ctrl+KEY for a key pressed with Ctrl held, Ahead+KEY for a key typed together with the one before "
           "(while the program is still busy with it), KEY*N for N presses, a single character (y, 3, ...), and "
           "text to type in quotes ('BACKUP.BIN'). @NAME marks the key wait for the key after it (or, at the end, "
           "the one past the last key): the printed screen there says @NAME. Blanks or commas separate; # starts a "
           "comment.\n";
}

}  // namespace runner
