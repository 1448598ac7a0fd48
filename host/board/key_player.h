// The scripted keys for a program that waits for a key at the 8042 itself,
// with interrupts off, so that the BIOS never sees one: the wait is told
// from its status reads, and the next key's scan codes reach the
// controller's output buffer as the keyboard would send them.
#pragma once
#include <cstdint>
#include <functional>

#include "host/board/devices/kbc8042.h"
#include "host/board/services/keyboard.h"

namespace board {

class KeyPlayer {
public:
    // `on_key_wait` is called before each key is handed over.
    KeyPlayer(Kbc8042& kbc, Keyboard& keyboard, std::function<void()> on_key_wait)
        : kbc_(kbc), keyboard_(keyboard), on_key_wait_(std::move(on_key_wait)) {}

    // A read of the status port that found `status`. Throws RunEnded when
    // the program waits and the script is out.
    void status_read(uint8_t status, bool interrupts_enabled, uint64_t now_ns);
    // A data read or a write: the program is talking to the controller, not
    // waiting at it.
    void controller_used() { polls_ = 0; }

private:
    void deliver_key();

    Kbc8042& kbc_;
    Keyboard& keyboard_;
    std::function<void()> on_key_wait_;
    // Status reads of an idle 8042 with interrupts off, back to back.
    int polls_ = 0;
    uint64_t last_poll_ns_ = 0;
};

}  // namespace board
