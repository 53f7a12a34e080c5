#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace tando::platform::linux_usb {

// Runs a blocking call on a thread of its own and waits for it at most a deadline, so that a
// device that stops answering holds its caller no longer than that (uvcvideo itself waits
// 5 s for a control transfer). While a call is still stuck, later calls are refused at once.
// The call must own everything it touches: it may outlive both its caller and this object.
class DeadlineCaller {
  public:
    enum class Outcome { Done, TimedOut, StillBusy };

    Outcome run(std::function<void()> call, std::chrono::milliseconds deadline);
    bool busy() const;

  private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable finished;
        bool busy = false;
        std::uint64_t completed = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tando::platform::linux_usb
