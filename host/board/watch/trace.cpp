/*
 * Keeps the list of observers and the union of their kinds, which record() tests before it calls
 * tell().
 */
#include "host/board/watch/trace.h"

#include <algorithm>

#include "host/board/watch/observer.h"

namespace board {

void Trace::listen(Observer& observer, uint32_t kinds) {
    listening_.push_back({&observer, kinds});
    listened_kinds_ |= kinds;
}

void Trace::stop_listening(Observer& observer) {
    std::erase_if(listening_, [&](const Listening& l) { return l.observer == &observer; });
    // Rebuilt from those left, since another observer may still listen for the same kind.
    listened_kinds_ = 0;
    for (const Listening& l : listening_) listened_kinds_ |= l.kinds;
}

void Trace::tell(const TraceEvent& e) {
    const uint32_t bit = 1u << static_cast<int>(e.kind);
    for (const Listening& l : listening_) {
        if ((l.kinds & bit) != 0) l.observer->bus(e);
    }
}

}  // namespace board
