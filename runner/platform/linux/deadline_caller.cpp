#include "platform/linux/deadline_caller.h"

#include <thread>

namespace tando::platform::linux_usb {

DeadlineCaller::Outcome DeadlineCaller::run(std::function<void()> call,
                                            std::chrono::milliseconds deadline) {
    std::unique_lock lock(state_->mutex);
    if (state_->busy) {
        return Outcome::StillBusy;
    }
    state_->busy = true;
    const std::uint64_t mine = state_->completed + 1;
    std::thread([state = state_, call = std::move(call)] {
        call();
        std::lock_guard done(state->mutex);
        state->busy = false;
        ++state->completed;
        state->finished.notify_all();
    }).detach();
    const bool done =
        state_->finished.wait_for(lock, deadline, [&] { return state_->completed >= mine; });
    return done ? Outcome::Done : Outcome::TimedOut;
}

bool DeadlineCaller::busy() const {
    std::lock_guard lock(state_->mutex);
    return state_->busy;
}

}  // namespace tando::platform::linux_usb
