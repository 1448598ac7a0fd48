#include "host/board/devices/kbc8042.h"

#include <limits>

namespace board {

namespace {

// Controller commands (written to 0x64).
enum class Command : uint8_t {
    read_command_byte = 0x20,
    write_command_byte = 0x60,  // next data byte is the command byte
    self_test = 0xAA,           // answers 0x55
    interface_test = 0xAB,      // answers 0x00
    disable_keyboard = 0xAD,
    enable_keyboard = 0xAE,
    read_output_port = 0xD0,
    write_output_port = 0xD1,  // next data byte is the output port
    pulse_output_port = 0xF0,  // 0xF0-0xFF: low nibble clear pulses those lines
};

constexpr uint8_t self_test_passed = 0x55;
constexpr uint8_t keyboard_ack = 0xFA;
constexpr uint8_t command_byte_keyboard_disabled = 0x10;
constexpr uint8_t command_byte_system_flag = 0x04;

}  // namespace

bool Kbc8042::input_stuck() const { return stuck_ == KbcStuck::always || stuck_now_; }

void Kbc8042::catch_up(uint64_t now_ns) {
    if (input_ && !input_stuck() && now_ns >= input_->written_ns + take_byte_ns) {
        const InputByte in = *input_;
        input_.reset();
        take(in);
    }
    refill(now_ns);
}

uint64_t Kbc8042::next_take_ns() const {
    if (!input_ || input_stuck()) return std::numeric_limits<uint64_t>::max();
    return input_->written_ns + take_byte_ns;
}

void Kbc8042::take(const InputByte& in) {
    if (in.command) {
        run_command(in.value);
        // The stuck controller of that kind took this one and no byte after it.
        if (stuck_ == KbcStuck::after_command) stuck_now_ = true;
        return;
    }
    switch (expect_) {
        case Expect::output_port:
            output_port_ = in.value;
            if ((in.value & reset_line) == 0) processor_reset_ = true;
            break;
        case Expect::command_byte:
            command_byte_ = in.value;
            keyboard_enabled_ = (in.value & command_byte_keyboard_disabled) == 0;
            break;
        case Expect::command:
            // A byte for the keyboard itself: it acknowledges every one.
            keyboard_queue_.push_back(keyboard_ack);
            break;
    }
    expect_ = Expect::command;
}

void Kbc8042::run_command(uint8_t command) {
    // A new command ends a 0xD1 or 0x60 still waiting for its data byte.
    expect_ = Expect::command;
    if (command >= static_cast<uint8_t>(Command::pulse_output_port)) {
        if ((command & reset_line) == 0) processor_reset_ = true;
        return;
    }
    switch (static_cast<Command>(command)) {
        case Command::read_command_byte: responses_.push_back(command_byte_); break;
        case Command::write_command_byte: expect_ = Expect::command_byte; break;
        case Command::self_test: responses_.push_back(self_test_passed); break;
        case Command::interface_test: responses_.push_back(0x00); break;
        case Command::disable_keyboard:
            keyboard_enabled_ = false;
            command_byte_ |= command_byte_keyboard_disabled;
            break;
        case Command::enable_keyboard:
            keyboard_enabled_ = true;
            command_byte_ &= ~command_byte_keyboard_disabled;
            break;
        case Command::read_output_port: responses_.push_back(output_port_); break;
        case Command::write_output_port: expect_ = Expect::output_port; break;
        case Command::pulse_output_port: break;
    }
}

void Kbc8042::refill(uint64_t now_ns) {
    if (output_) return;
    if (!responses_.empty()) {
        output_ = responses_.front();
        responses_.pop_front();
    } else if (keyboard_enabled_ && !keyboard_queue_.empty() && now_ns >= next_keyboard_ns_) {
        output_ = keyboard_queue_.front();
        keyboard_queue_.pop_front();
    }
}

void Kbc8042::keyboard_sends(uint8_t byte) { keyboard_queue_.push_back(byte); }

bool Kbc8042::output_buffer_full(uint64_t now_ns) const {
    return output_ || !responses_.empty() ||
           (keyboard_enabled_ && !keyboard_queue_.empty() && now_ns >= next_keyboard_ns_);
}

uint8_t Kbc8042::status(uint64_t now_ns) const {
    uint8_t s = not_inhibited;
    if ((command_byte_ & command_byte_system_flag) != 0) s |= system_flag;
    if (last_write_command_) s |= last_was_command;
    if (output_buffer_full(now_ns)) s |= output_full;
    const bool pending = input_ && now_ns < input_->written_ns + take_byte_ns;
    if (input_stuck() || pending) s |= input_full;
    return s;
}

uint8_t Kbc8042::read(uint16_t port, uint64_t now_ns) {
    settle(now_ns);
    if (port == status_port) return status(now_ns);
    if (output_) {
        last_output_ = *output_;
        output_.reset();
        next_keyboard_ns_ = now_ns + keyboard_byte_ns;
        refill(now_ns);
    }
    return last_output_;
}

void Kbc8042::write(uint16_t port, uint8_t value, uint64_t now_ns) {
    settle(now_ns);
    // A byte written before the firmware fetched the last one replaces it:
    // the earlier byte is lost, as on the real part.
    input_ = InputByte{value, port == status_port, now_ns};
    last_write_command_ = port == status_port;
}

}  // namespace board
