#include "host/board/devices/pit8254.h"

namespace board {

namespace {

constexpr uint64_t ns_per_s = 1'000'000'000;

// Control word fields.
constexpr uint8_t select_shift = 6;
constexpr uint8_t select_read_back = 3;
constexpr uint8_t access_shift = 4;
constexpr uint8_t mode_shift = 1;
constexpr uint8_t bcd_bit = 0x01;
// Read-back command: bits clear to latch.
constexpr uint8_t read_back_no_count = 0x20;
constexpr uint8_t read_back_no_status = 0x10;
constexpr uint8_t read_back_counter0 = 0x02;

uint32_t from_bcd(uint16_t v) {
    return (v >> 12 & 0xF) * 1000u + (v >> 8 & 0xF) * 100u + (v >> 4 & 0xF) * 10u + (v & 0xF);
}

uint16_t to_bcd(uint32_t v) {
    return static_cast<uint16_t>((v / 1000 % 10) << 12 | (v / 100 % 10) << 8 | (v / 10 % 10) << 4 | (v % 10));
}

}  // namespace

uint64_t Pit8254::ticks_at(uint64_t now_ns) {
    return now_ns / ns_per_s * clock_hz + now_ns % ns_per_s * clock_hz / ns_per_s;
}

uint32_t Pit8254::value_at(uint64_t tick) const {
    const bool before_load = has_previous_ && tick < load_tick_;
    const Phase& p = before_load ? previous_ : Phase{counting_, reload_, load_tick_};
    if (!p.counting || tick < p.load_tick) return frozen_;
    const uint64_t k = tick - p.load_tick;
    const uint32_t n = p.reload;
    switch (mode_) {
        case 2: return n - static_cast<uint32_t>(k % n);
        case 3: {
            // Counts down by two, reloading every half period; an odd count
            // is taken one lower, which the half-period lengths only hint at.
            const uint32_t even = n < 2 ? 2 : n & ~1u;
            return even - 2 * static_cast<uint32_t>(k % (even / 2));
        }
        case 0:
        case 4: {
            // Counts on past zero, wrapping through the top.
            const uint32_t m = modulus();
            const uint32_t v = static_cast<uint32_t>((n + m - k % m) % m);
            return v == 0 ? m : v;
        }
        default: return frozen_;  // modes 1 and 5 wait for a gate edge that never comes on channel 0
    }
}

uint16_t Pit8254::shown(uint32_t value) const {
    const uint32_t v = value % modulus();
    return bcd_ ? to_bcd(v) : static_cast<uint16_t>(v);
}

bool Pit8254::out_at(uint64_t tick) const {
    if (!counting_ || tick < load_tick_) return mode_ != 0;
    const uint64_t k = tick - load_tick_;
    switch (mode_) {
        case 0: return k >= reload_;
        case 2: return value_at(tick) != 1;
        case 3: {
            const uint32_t half = reload_ < 2 ? 1 : reload_ / 2;
            return (k / half) % 2 == 0;
        }
        default: return true;
    }
}

uint16_t Pit8254::count(uint64_t now_ns) const { return shown(value_at(ticks_at(now_ns))); }

uint8_t Pit8254::status_byte(uint64_t now_ns) const {
    const uint8_t access = static_cast<uint8_t>(access_);
    uint8_t s = static_cast<uint8_t>(access << access_shift | mode_ << mode_shift | (bcd_ ? bcd_bit : 0));
    if (out_at(ticks_at(now_ns))) s |= 0x80;
    if (null_count_) s |= 0x40;
    return s;
}

void Pit8254::write_control(uint8_t value, uint64_t now_ns) {
    const uint8_t select = value >> select_shift;
    if (select == select_read_back) {
        read_back(value, now_ns);
        return;
    }
    if (select != 0) return;  // channels 1 and 2: not on this board's model
    const auto access = static_cast<Access>(value >> access_shift & 3);
    if (access == Access::latch) {
        // A second latch before the first was read is ignored.
        if (!latched_) {
            latch_ = count(now_ns);
            latched_ = true;
        }
        return;
    }
    // A new control word resets the channel's logic: flip-flops, latches,
    // and the count, which waits for its initial value.
    frozen_ = value_at(ticks_at(now_ns));
    counting_ = false;
    has_previous_ = false;
    access_ = access;
    uint8_t mode = value >> mode_shift & 7;
    mode_ = mode > 5 ? mode - 4 : mode;  // 6 and 7 are 2 and 3
    bcd_ = (value & bcd_bit) != 0;
    writing_high_ = false;
    reading_high_ = false;
    latched_ = false;
    status_latched_ = false;
    null_count_ = true;
}

void Pit8254::read_back(uint8_t value, uint64_t now_ns) {
    if ((value & read_back_counter0) == 0) return;
    if ((value & read_back_no_status) == 0 && !status_latched_) {
        status_latch_ = status_byte(now_ns);
        status_latched_ = true;
    }
    if ((value & read_back_no_count) == 0 && !latched_) {
        latch_ = count(now_ns);
        latched_ = true;
    }
}

void Pit8254::load(uint32_t written, uint64_t now_ns) {
    const uint32_t n = written == 0 ? modulus() : written;
    const uint64_t tick = ticks_at(now_ns);
    if (!null_count_ && counting_ && (mode_ == 2 || mode_ == 3)) {
        // A new count in modes 2 and 3 waits for the end of the current period.
        const uint64_t k = tick - load_tick_;
        const uint32_t period = mode_ == 2 ? reload_ : (reload_ < 2 ? 1 : reload_ / 2);
        previous_ = Phase{true, reload_, load_tick_};
        has_previous_ = true;
        load_tick_ = tick + (period - k % period);
    } else {
        has_previous_ = false;
        load_tick_ = tick + 1;  // loaded on the next CLK pulse
    }
    reload_ = n;
    counting_ = mode_ != 1 && mode_ != 5;
    null_count_ = false;
}

void Pit8254::write_count(uint8_t value, uint64_t now_ns) {
    uint16_t raw = 0;
    switch (access_) {
        case Access::low: raw = value; break;
        case Access::high: raw = static_cast<uint16_t>(value << 8); break;
        case Access::low_then_high:
            if (!writing_high_) {
                pending_low_ = value;
                writing_high_ = true;
                if (mode_ == 0) {
                    // Mode 0 stops counting at the first byte of a new count.
                    frozen_ = value_at(ticks_at(now_ns));
                    counting_ = false;
                    has_previous_ = false;
                }
                return;
            }
            writing_high_ = false;
            raw = static_cast<uint16_t>(value << 8 | pending_low_);
            break;
        case Access::latch: return;
    }
    load(bcd_ ? from_bcd(raw) : raw, now_ns);
}

uint8_t Pit8254::read(uint16_t port, uint64_t now_ns) {
    if (port != channel0_port) return 0xFF;  // the control register cannot be read
    if (status_latched_) {
        status_latched_ = false;
        return status_latch_;
    }
    const uint16_t v = latched_ ? latch_ : count(now_ns);
    uint8_t byte = 0;
    bool done = true;
    switch (access_) {
        case Access::low: byte = static_cast<uint8_t>(v); break;
        case Access::high: byte = static_cast<uint8_t>(v >> 8); break;
        case Access::low_then_high:
            byte = reading_high_ ? static_cast<uint8_t>(v >> 8) : static_cast<uint8_t>(v);
            done = reading_high_;
            reading_high_ = !reading_high_;
            break;
        case Access::latch: break;
    }
    if (done) latched_ = false;
    return byte;
}

void Pit8254::write(uint16_t port, uint8_t value, uint64_t now_ns) {
    if (port == control_port) {
        write_control(value, now_ns);
    } else if (port == channel0_port) {
        write_count(value, now_ns);
    }
}

}  // namespace board
