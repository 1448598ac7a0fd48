#include "host/board/services/keyboard.h"

#include <stdexcept>

#include "host/board/services/keys.h"

namespace board {

void Keyboard::press_text(const std::string& text) {
    for (char c : text) {
        const auto code = keys::for_character(c);
        if (!code) throw std::invalid_argument(std::string("no key types '") + c + "'");
        press(*code);
    }
}

void Keyboard::press(uint16_t code, bool ctrl, bool ahead) {
    // Nothing scripted before it: typed before the program started.
    if (ahead && script_.empty()) {
        enqueue(code);
        ++delivered_;
        return;
    }
    script_.push_back({code, ctrl, ahead});
}

void Keyboard::type_ahead(uint16_t code) { enqueue(code); }

void Keyboard::type_following_ahead() {
    while (!script_.empty() && script_.front().ahead) {
        enqueue(script_.front().code);
        script_.pop_front();
        ++delivered_;
    }
}

void Keyboard::enqueue(uint16_t code) {
    // The BIOS handler toggles the insert state when the key goes down,
    // before any program reads the key.
    if (keys::is_insert(code)) {
        memory_.write8(bda::keyboard_flags, memory_.read8(bda::keyboard_flags) ^ 0x80);
    }
    buffer_.push_back(code);
}

void Keyboard::set_ctrl(bool held) {
    const uint8_t flags = memory_.read8(bda::keyboard_flags);
    memory_.write8(bda::keyboard_flags, held ? flags | 0x04 : flags & ~0x04);
}

std::optional<uint16_t> Keyboard::peek(bool& wants_key) {
    wants_key = false;
    if (!buffer_.empty()) return buffer_.front();
    ++empty_polls_;
    // Ctrl goes down (or up) a moment before the key itself; with no key
    // coming, the hand has left it after the last one.
    set_ctrl(!script_.empty() && script_.front().ctrl);
    wants_key = empty_polls_ >= 2;
    return std::nullopt;
}

std::optional<uint16_t> Keyboard::take() {
    if (buffer_.empty()) return std::nullopt;
    const uint16_t code = buffer_.front();
    buffer_.pop_front();
    empty_polls_ = 0;
    return code;
}

bool Keyboard::press_next() {
    if (script_.empty()) return false;
    const ScriptKey k = script_.front();
    script_.pop_front();
    set_ctrl(k.ctrl);
    enqueue(k.code);
    ++delivered_;
    empty_polls_ = 0;
    type_following_ahead();
    return true;
}

std::optional<ScriptKey> Keyboard::take_scripted() {
    if (script_.empty()) return std::nullopt;
    const ScriptKey k = script_.front();
    script_.pop_front();
    ++delivered_;
    type_following_ahead();
    return k;
}

}  // namespace board
