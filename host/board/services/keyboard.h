// The BIOS keyboard: its type-ahead buffer, the keyboard flag byte at
// 0x40:0x17, and a script of keys that a user presses while the program
// waits.
//
// A scripted key is pressed only once the program is waiting: on INT 16h 10h
// with an empty buffer, or on the second INT 16h 11h in a row that finds the
// buffer empty (a polling loop). A single look at an empty buffer, as a
// drain makes before it waits, does not get it. Keys given as typed ahead are
// in the buffer already, as keys pressed while the program was busy; a
// scripted key marked `ahead` is typed the moment the key before it is
// pressed, while the program is still busy with that one.
#pragma once
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "host/board/devices/memory.h"

namespace board {

struct ScriptKey {
    uint16_t code;
    bool ctrl = false;   // Ctrl held down while the key is pressed
    bool ahead = false;  // typed without waiting for the program to ask
};

class Keyboard {
public:
    explicit Keyboard(Memory& memory) : memory_(memory) {}

    void press(uint16_t code, bool ctrl = false, bool ahead = false);
    // Every character of `text` as its key.
    void press_text(const std::string& text);
    void type_ahead(uint16_t code);

    size_t keys_left() const { return script_.size(); }
    size_t buffered() const { return buffer_.size(); }
    int keys_delivered() const { return delivered_; }

    // INT 16h 11h. nullopt: nothing waiting. `wants_key` is set when the
    // program is found waiting and the next scripted key should be pressed.
    std::optional<uint16_t> peek(bool& wants_key);
    // INT 16h 10h with a key in the buffer.
    std::optional<uint16_t> take();
    // Presses the next scripted key: Ctrl and Insert reach the flag byte as
    // the BIOS keyboard handler would set them. False when the script is out.
    bool press_next();
    // Takes the next scripted key without pressing it into the BIOS buffer:
    // for a program that waits at the keyboard controller with interrupts
    // off. Empty when the script is out.
    std::optional<ScriptKey> take_scripted();

private:
    void enqueue(uint16_t code);
    void set_ctrl(bool held);
    void type_following_ahead();

    Memory& memory_;
    std::deque<ScriptKey> script_;
    std::deque<uint16_t> buffer_;
    int empty_polls_ = 0;
    int delivered_ = 0;
};

}  // namespace board
