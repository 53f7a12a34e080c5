/*
 * Runs each call on a detached thread and waits on a condition variable for it to finish. The
 * thread holds its own reference to the state, so it can still report after this object is gone.
 */
#include "platform/linux/deadline_caller.h"

#include <thread>

namespace tando::platform::linux_usb {

DeadlineCaller::Outcome DeadlineCaller::run(std::function<void()> call,
                                            std::chrono::milliseconds deadline) {
    // Both waits share this one deadline: of 500 ms, 200 spent on an earlier call leave 300 for
    // this one.
    const auto until = std::chrono::steady_clock::now() + deadline;
    std::unique_lock lock(state_->mutex);
    if (state_->busy && state_->overdue) {
        return Outcome::StillBusy;
    }
    if (!state_->changed.wait_until(lock, until, [&] { return !state_->busy; })) {
        return Outcome::StillBusy;
    }
    state_->busy = true;
    state_->overdue = false;
    // A count, because another caller may set busy again before this one wakes.
    const std::uint64_t mine = state_->completed + 1;
    std::thread([state = state_, call = std::move(call)] {
        call();
        std::lock_guard done(state->mutex);
        state->busy = false;
        ++state->completed;
        state->changed.notify_all();
    }).detach();
    if (!state_->changed.wait_until(lock, until, [&] { return state_->completed >= mine; })) {
        state_->overdue = true;
        return Outcome::TimedOut;
    }
    return Outcome::Done;
}

}  // namespace tando::platform::linux_usb
