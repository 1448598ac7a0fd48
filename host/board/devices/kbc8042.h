// The 8042 keyboard controller of an AT: status/command port 0x64, data port
// 0x60, the output port whose bit 1 gates A20, and the keyboard's bytes in
// its output buffer.
//
// Reference: IBM PC AT Technical Reference, "Keyboard controller" (status
// bits, commands 20h/60h/AAh/ADh/AEh/D0h/D1h/Fxh); Intel UPI-41/42 data
// sheet (input buffer full until the controller's firmware reads the byte).
#pragma once
#include <cstdint>
#include <deque>
#include <optional>

namespace board {

// A controller whose input buffer never empties: from the start, or once it
// has taken the first command byte.
enum class KbcStuck { never, always, after_command };

class Kbc8042 {
public:
    static constexpr uint16_t data_port = 0x60;
    static constexpr uint16_t status_port = 0x64;

    // Status register bits.
    static constexpr uint8_t output_full = 0x01;
    static constexpr uint8_t input_full = 0x02;
    static constexpr uint8_t system_flag = 0x04;  // set once POST passed
    static constexpr uint8_t last_was_command = 0x08;
    static constexpr uint8_t not_inhibited = 0x10;  // keylock switch open

    // Output port bits.
    static constexpr uint8_t reset_line = 0x01;  // low resets the processor
    static constexpr uint8_t a20_gate = 0x02;

    // How long the firmware takes to fetch a byte from its input buffer, and
    // how long a keyboard byte takes on the serial line (11 bits at ~11 kHz).
    static constexpr uint64_t take_byte_ns = 20'000;
    static constexpr uint64_t keyboard_byte_ns = 1'000'000;

    explicit Kbc8042(KbcStuck stuck = KbcStuck::never) : stuck_(stuck) {}

    uint8_t read(uint16_t port, uint64_t now_ns);
    void write(uint16_t port, uint8_t value, uint64_t now_ns);
    // Lets the firmware catch up with the bytes written until now. Every
    // flash access asks, and nearly always nothing waits.
    void settle(uint64_t now_ns) {
        if (input_ || (!output_ && !(responses_.empty() && keyboard_queue_.empty()))) catch_up(now_ns);
    }
    // When the controller next takes a byte written to it, which may move
    // the A20 gate or the reset line; the largest time when none waits.
    uint64_t next_take_ns() const;
    // The firmware has pulled the processor's reset line low (an output
    // port value with bit 0 clear, or a pulse command). Reading clears it.
    bool take_processor_reset() {
        const bool r = processor_reset_;
        processor_reset_ = false;
        return r;
    }

    // Bytes the keyboard sends, as if keys had been typed: the first reaches
    // the output buffer at once, each further one a byte time after the
    // previous one was read.
    void keyboard_sends(uint8_t byte);

    bool a20_enabled() const { return (output_port_ & a20_gate) != 0; }
    uint8_t output_port() const { return output_port_; }
    uint8_t command_byte() const { return command_byte_; }
    // What a read of 0x64 would show now, without the side effects of one.
    uint8_t status(uint64_t now_ns) const;
    size_t keyboard_bytes_waiting() const { return keyboard_queue_.size(); }
    bool output_buffer_full(uint64_t now_ns) const;

private:
    enum class Expect { command, output_port, command_byte };

    struct InputByte {
        uint8_t value;
        bool command;
        uint64_t written_ns;
    };

    bool input_stuck() const;
    void take(const InputByte& in);
    void run_command(uint8_t command);
    void refill(uint64_t now_ns);
    void catch_up(uint64_t now_ns);

    KbcStuck stuck_;
    bool stuck_now_ = false;  // after_command: the first command was taken
    std::optional<InputByte> input_;
    Expect expect_ = Expect::command;
    bool last_write_command_ = true;  // status bit 3: what the BIOS wrote last
    uint8_t output_port_ = 0xDD;      // A20 closed, reset line high: as DOS leaves it
    uint8_t command_byte_ = 0x45;     // translate, system flag, keyboard interrupt
    bool keyboard_enabled_ = true;

    std::optional<uint8_t> output_;  // the output buffer
    uint8_t last_output_ = 0;        // what 0x60 reads with the buffer empty
    std::deque<uint8_t> responses_;  // the controller's own answers go first
    std::deque<uint8_t> keyboard_queue_;
    uint64_t next_keyboard_ns_ = 0;  // the keyboard's next byte arrives then
    bool processor_reset_ = false;
};

}  // namespace board
