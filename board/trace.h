// What reached the bus, in order, with the interrupt flag and the time.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace board {

struct TraceEvent {
    enum class Kind { port_read, port_write, flash_read, flash_write, interrupt_call };
    Kind kind;
    uint32_t address;  // port, physical address, or the vector of a call
    uint8_t width;     // bytes; 0 for a call
    uint32_t value;    // data, or AX of a call
    bool interrupts_enabled;
    uint64_t time_ns;
};

class Trace {
public:
    bool enabled = true;
    // Sees every event as it happens, kept or not: a watcher of a long run
    // needs no trace that grows with every bus cycle.
    std::function<void(const TraceEvent&)> listener;
    void record(const TraceEvent& e) {
        ++count_;
        if (listener) listener(e);
        if (enabled) events_.push_back(e);
    }
    // Whether recording an event does more than count it.
    bool watched() const { return enabled || listener; }
    // Every event so far, kept or not: what a watcher of the bus compares to
    // know that nothing else reached it in between.
    uint64_t count() const { return count_; }
    // Events that nobody watches, counted only.
    void count_unwatched(uint64_t n) { count_ += n; }
    const std::vector<TraceEvent>& events() const { return events_; }
    void clear() { events_.clear(); }

private:
    std::vector<TraceEvent> events_;
    uint64_t count_ = 0;
};

}  // namespace board
