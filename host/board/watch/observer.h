// What happens on the board that those around it act on: the runner's
// board folder and pictures, key scripts, campaigns, the rehearsal, tests.
// Each is an observer of its own, registered with the machine while it
// lives, so one never takes another's place; all are told, in the order
// they came.
#pragma once
#include <cstdint>
#include <functional>

#include "host/board/watch/trace.h"

namespace board {

class Machine;

class Observer {
public:
    virtual ~Observer() = default;
    // The program waits for a key, and the next is about to be handed over.
    virtual void key_wait() {}
    // After each byte the program writes to the flash window.
    virtual void flash_write() {}
    // A write cycle has ended that programmed a page or changed the
    // protection; the part is already in its new state.
    virtual void flash_commit() {}
    virtual void cmos_change(uint8_t /*location*/) {}
    // Each bus event of the kinds the observer was registered for.
    virtual void bus(const TraceEvent& /*event*/) {}
};

// An observer made of functions, any of them left empty, registered for
// its lifetime; `bus_kinds` are the kinds of bus events `on_bus` sees.
class Listener : public Observer {
public:
    explicit Listener(Machine& machine, uint32_t bus_kinds = 0);
    ~Listener() override;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::function<void()> on_key_wait;
    std::function<void()> on_flash_write;
    std::function<void()> on_flash_commit;
    std::function<void(uint8_t location)> on_cmos_change;
    std::function<void(const TraceEvent&)> on_bus;

    void key_wait() override {
        if (on_key_wait) on_key_wait();
    }
    void flash_write() override {
        if (on_flash_write) on_flash_write();
    }
    void flash_commit() override {
        if (on_flash_commit) on_flash_commit();
    }
    void cmos_change(uint8_t location) override {
        if (on_cmos_change) on_cmos_change(location);
    }
    void bus(const TraceEvent& event) override {
        if (on_bus) on_bus(event);
    }

private:
    Machine& machine_;
};

}  // namespace board
