/*
 * Delivers each bus event to the observers that asked for its kind, in the order they registered.
 * Machine keeps its own observer list beside the trace's, and both hold bare pointers, so an
 * observer must be removed before it dies, as Listener does in its destructor.
 */
#include "host/board/observer.h"

#include <algorithm>

#include "host/board/machine.h"

namespace board {

void Trace::listen(Observer& observer, uint32_t kinds) {
    listening_.push_back({&observer, kinds});
    listened_kinds_ |= kinds;
}

void Trace::stop_listening(Observer& observer) {
    std::erase_if(listening_, [&](const Listening& l) { return l.observer == &observer; });
    // Another listener may want the same kinds, so the union is rebuilt: removing mask 3 beside
    // mask 2 leaves 2.
    listened_kinds_ = 0;
    for (const Listening& l : listening_) listened_kinds_ |= l.kinds;
}

void Trace::tell(const TraceEvent& e) {
    const uint32_t bit = 1u << static_cast<int>(e.kind);
    for (const Listening& l : listening_) {
        if ((l.kinds & bit) != 0) l.observer->bus(e);
    }
}

void Machine::add_observer(Observer& observer, uint32_t bus_kinds) {
    observers_.push_back(&observer);
    if (bus_kinds != 0) trace_.listen(observer, bus_kinds);
}

void Machine::remove_observer(Observer& observer) {
    std::erase(observers_, &observer);
    trace_.stop_listening(observer);
}

Listener::Listener(Machine& machine, uint32_t bus_kinds) : machine_(machine) {
    machine_.add_observer(*this, bus_kinds);
}

Listener::~Listener() { machine_.remove_observer(*this); }

}  // namespace board
