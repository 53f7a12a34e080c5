#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace tando {

// Runs one camera's device calls on a thread of its own, one at a time and in the order they
// were posted, so that whoever posts one never waits for the device. The thread starts with
// the first call and ends once none is waiting.
class CameraCalls {
  public:
    using Call = std::function<void()>;

    // Queues the call behind every call posted before it. The call must own what it touches:
    // it may run after its poster and the camera's record have gone.
    void post(Call call);
    // Whether a call is running or waiting.
    bool busy() const;

  private:
    struct Queue {
        mutable std::mutex mutex;
        std::deque<Call> calls;
        bool running = false;
    };
    static void drain(const std::shared_ptr<Queue>& queue);

    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
};

// Waits until no camera's call thread runs any more, or until the deadline; true when none
// does. For the stop, so that no call outlives what it uses.
bool waitForCameraCalls(std::chrono::steady_clock::time_point deadline);

}  // namespace tando
