// The BIOS services the program calls: INT 10h for the video mode and the
// cursor, INT 16h for the keyboard, where the scripted keys are pressed
// once the program waits.
#pragma once
#include <cstdint>
#include <functional>

#include "host/board/devices/video.h"
#include "host/board/services/keyboard.h"
#include "program/platform/regs.h"

namespace board {

class Bios {
public:
    // `on_key_wait` is called before each scripted key is pressed.
    Bios(Video& video, Keyboard& keyboard, std::function<void()> on_key_wait)
        : video_(video), keyboard_(keyboard), on_key_wait_(std::move(on_key_wait)) {}

    void int10(platform::Regs& r);
    // A look at the buffer costs the time of its round trip, on `now_ns`,
    // before the key it waits for is pressed. Throws RunEnded when the
    // program waits and the script is out.
    void int16(platform::Regs& r, uint64_t& now_ns);

private:
    void press_or_end();

    Video& video_;
    Keyboard& keyboard_;
    std::function<void()> on_key_wait_;
};

}  // namespace board
