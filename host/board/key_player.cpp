#include "host/board/key_player.h"

#include "host/board/watch/run_end.h"

namespace board {
namespace {

// A program waiting for a key at the 8042 itself: this many status reads in
// a row of an idle controller, none further than key_wait_gap_ns from the
// last, with interrupts off. An 8042 wait for the input buffer stops at the
// first idle read, a drain looks once.
constexpr int key_wait_polls = 1000;
constexpr uint64_t key_wait_gap_ns = 100'000;
constexpr uint8_t scan_ctrl = 0x1D;
constexpr uint8_t scan_extended = 0xE0;  // prefix of the separate cursor block's keys
constexpr uint8_t scan_enter = 0x1C;

}  // namespace

void KeyPlayer::status_read(uint8_t status, bool interrupts_enabled, uint64_t now_ns) {
    const bool idle = (status & (Kbc8042::output_full | Kbc8042::input_full)) == 0;
    if (interrupts_enabled || !idle) {
        polls_ = 0;
        return;
    }
    const bool in_a_row = polls_ > 0 && now_ns - last_poll_ns_ <= key_wait_gap_ns;
    polls_ = in_a_row ? polls_ + 1 : 1;
    last_poll_ns_ = now_ns;
    if (polls_ >= key_wait_polls) {
        polls_ = 0;
        deliver_key();
    }
}

// The next scripted key, pressed now: its make code reaches the 8042's output
// buffer as the keyboard sends it (scan code set 1, as the controller
// translates). Nothing reaches the BIOS buffer, since interrupts are off.
void KeyPlayer::deliver_key() {
    if (on_key_wait_) on_key_wait_();
    const auto key = keyboard_.take_scripted();
    if (!key) throw RunEnded{RunEnded::Kind::keys_exhausted, 0};
    if (key->ctrl) kbc_.keyboard_sends(scan_ctrl);
    auto scan = static_cast<uint8_t>(key->code >> 8);
    if ((key->code & 0xFF) == scan_extended || scan == scan_extended) kbc_.keyboard_sends(scan_extended);
    if (scan == scan_extended || scan == 0) scan = scan_enter;  // keypad Enter; Alt+keypad codes
    kbc_.keyboard_sends(scan);
}

}  // namespace board
