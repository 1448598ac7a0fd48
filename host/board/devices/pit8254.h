// Channel 0 of the 8254 interval timer, counting from the virtual clock at
// 1.193182 MHz: the control word, the counter latch and read-back commands,
// low/high byte access with its flip-flops, binary or BCD counting, modes
// 0-5. Channels 1 and 2 are not modelled; their control words are accepted
// and ignored.
//
// Reference: Intel 8254 Programmable Interval Timer data sheet (control word
// format, "Counter Latch Command", "Read-Back Command", the mode
// descriptions: the count is loaded on the CLK pulse after it is written;
// mode 2 counts N..1 and reloads, mode 3 counts down by two).
#pragma once
#include <cstdint>

namespace board {

class Pit8254 {
public:
    static constexpr uint16_t channel0_port = 0x40;
    static constexpr uint16_t control_port = 0x43;
    static constexpr uint64_t clock_hz = 1'193'182;

    uint8_t read(uint16_t port, uint64_t now_ns);
    void write(uint16_t port, uint8_t value, uint64_t now_ns);

    // Input clock pulses from time 0 to `now_ns` (integer arithmetic).
    static uint64_t ticks_at(uint64_t now_ns);

    // Channel 0's counting element at `now_ns`, as a latch would catch it
    // (65536 reads as 0).
    uint16_t count(uint64_t now_ns) const;
    uint8_t mode() const { return mode_; }
    uint32_t initial_count() const { return reload_; }
    bool bcd() const { return bcd_; }

private:
    enum class Access : uint8_t { latch = 0, low = 1, high = 2, low_then_high = 3 };
    // One stretch of counting: `reload` entered the counter on `load_tick`.
    struct Phase {
        bool counting;
        uint32_t reload;
        uint64_t load_tick;
    };

    void write_control(uint8_t value, uint64_t now_ns);
    void read_back(uint8_t value, uint64_t now_ns);
    void write_count(uint8_t value, uint64_t now_ns);
    void load(uint32_t count, uint64_t now_ns);
    uint32_t modulus() const { return bcd_ ? 10000 : 65536; }
    uint32_t value_at(uint64_t tick) const;  // binary, 1..modulus (modulus shows as 0)
    uint16_t shown(uint32_t value) const;    // as the counter register holds it
    bool out_at(uint64_t tick) const;
    uint8_t status_byte(uint64_t now_ns) const;

    // The BIOS leaves channel 0 in mode 3 with count 65536, the 18.2 Hz tick.
    uint8_t mode_ = 3;
    Access access_ = Access::low_then_high;
    bool bcd_ = false;
    uint32_t reload_ = 65536;  // the count register, 1..modulus
    bool counting_ = true;
    uint64_t load_tick_ = 0;   // the CLK pulse on which reload_ entered the counter
    uint32_t frozen_ = 0;      // what the counter shows while it does not count
    bool null_count_ = false;  // a control word was written, its count not yet
    Phase previous_{};         // still counting until load_tick_ (modes 2, 3)
    bool has_previous_ = false;

    bool writing_high_ = false;  // low/high write flip-flop
    uint8_t pending_low_ = 0;
    bool reading_high_ = false;  // low/high read flip-flop
    bool latched_ = false;
    uint16_t latch_ = 0;
    bool status_latched_ = false;
    uint8_t status_latch_ = 0;
};

}  // namespace board
