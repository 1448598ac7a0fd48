/*
 * Makes two threads take turns, with state_, guarded by mutex_ and signalled through changed_,
 * saying whose turn it is. start and resume set it to running and block in finish until the call
 * ends or call_handler pauses it.
 */
#include "host/runner/engine/service_call.h"

#include <stdexcept>
#include <utility>

namespace runner {

ServiceCall::~ServiceCall() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A call paused in call_handler wakes to this and throws Abandoned to unwind its stack;
        // otherwise the join below would never return.
        abandon_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ServiceCall::start(std::function<void()> call) {
    if (thread_.joinable()) thread_.join();
    state_ = State::running;
    error_ = nullptr;
    thread_ = std::thread([this, call = std::move(call)] {
        try {
            call();
        } catch (const Abandoned&) {
        } catch (...) {
            // Needs no lock, as finish reads it only after joining this thread.
            error_ = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = State::finished;
        changed_.notify_all();
    });
    finish();
}

void ServiceCall::call_handler(uint8_t vector, platform::Regs& regs) {
    std::unique_lock<std::mutex> lock(mutex_);
    vector_ = vector;
    regs_ = &regs;
    state_ = State::handler;
    changed_.notify_all();
    changed_.wait(lock, [this] { return state_ == State::running || abandon_; });
    if (abandon_) throw Abandoned{};
}

void ServiceCall::resume() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ != State::handler) throw std::logic_error("no handler was called");
        // Set before finish, which would otherwise still see handler and return at once.
        state_ = State::running;
    }
    changed_.notify_all();
    finish();
}

void ServiceCall::finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return state_ != State::running; });
    if (state_ == State::handler) return;
    lock.unlock();
    thread_.join();
    state_ = State::idle;
    // state_ is already idle here, so a call that threw leaves the object ready for another start.
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

}  // namespace runner
