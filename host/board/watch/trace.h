// What reached the bus, in order, with the interrupt flag and the time.
#pragma once
#include <cstdint>
#include <iterator>
#include <string_view>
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

// The kinds by name, in the order of TraceEvent::Kind.
constexpr std::string_view trace_kind_names[] = {"in", "out", "flash-read", "flash-write", "int"};
constexpr uint32_t every_trace_kind = (1u << std::size(trace_kind_names)) - 1;

class Observer;

class Trace {
public:
    bool enabled = true;
    // The kinds kept when enabled, bit (1 << Kind) each.
    uint32_t kinds = every_trace_kind;
    // `observer` sees every event of `kinds` as it happens, kept or not: a
    // watcher of a long run needs no trace that grows with every bus cycle.
    void listen(Observer& observer, uint32_t kinds);
    void stop_listening(Observer& observer);
    void record(const TraceEvent& e) {
        ++count_;
        if (listens(e.kind)) tell(e);
        if (keeps_kind(e.kind)) events_.push_back(e);
    }
    // Whether recording an event of that kind does more than count it.
    bool watched(TraceEvent::Kind kind) const { return keeps_kind(kind) || listens(kind); }
    // Every event so far, kept or not: what a watcher of the bus compares to
    // know that nothing else reached it in between.
    uint64_t count() const { return count_; }
    // Events that nobody watches, counted only.
    void count_unwatched(uint64_t n) { count_ += n; }
    const std::vector<TraceEvent>& events() const { return events_; }
    void clear() { events_.clear(); }

private:
    bool keeps_kind(TraceEvent::Kind kind) const { return enabled && (kinds >> static_cast<int>(kind) & 1) != 0; }
    bool listens(TraceEvent::Kind kind) const { return (listened_kinds_ >> static_cast<int>(kind) & 1) != 0; }
    void tell(const TraceEvent& e);

    struct Listening {
        Observer* observer;
        uint32_t kinds;
    };
    std::vector<Listening> listening_;
    uint32_t listened_kinds_ = 0;  // the union of their kinds
    std::vector<TraceEvent> events_;
    uint64_t count_ = 0;
};

}  // namespace board
