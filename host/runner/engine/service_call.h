// One BIOS or DOS call of the board, run on a thread of its own so that it
// can pause in the middle: DOS calls the program's INT 23h / INT 24h
// handler from inside a call, the handler is machine code that only the
// emulator can run, and the emulator cannot be entered again from inside
// its own hook. So the call waits on its thread while the emulator runs
// the handler, and carries on when the handler has returned.
#pragma once
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "program/platform/regs.h"

namespace runner {

class ServiceCall {
public:
    ServiceCall() = default;
    ServiceCall(const ServiceCall&) = delete;
    ServiceCall& operator=(const ServiceCall&) = delete;
    ~ServiceCall();

    // Runs `call` until it finishes or asks for a handler of the program.
    // An exception the call throws is thrown here, once it has finished.
    void start(std::function<void()> call);
    // Handed to the board as Machine::call_program_handler: runs on the
    // call's thread and returns once the handler has answered.
    void call_handler(uint8_t vector, platform::Regs& regs);

    bool waiting_for_handler() const { return state_ == State::handler; }
    uint8_t handler_vector() const { return vector_; }
    // The registers the handler gets and gives back.
    platform::Regs& handler_regs() { return *regs_; }
    // The handler has returned: the call goes on, as start() does.
    void resume();

private:
    enum class State { idle, running, handler, finished };
    struct Abandoned {};  // the run ended while the call was paused

    void finish();

    std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::idle;
    bool abandon_ = false;
    uint8_t vector_ = 0;
    platform::Regs* regs_ = nullptr;
    std::exception_ptr error_;
    std::thread thread_;
};

}  // namespace runner
