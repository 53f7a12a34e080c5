#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace tando::platform::linux_usb {

// Runs blocking calls one at a time on a thread of their own and waits for each at most its
// deadline, so that a device that stops answering holds its caller no longer than that
// (uvcvideo itself waits 5 s for a control transfer). A call that comes while another is in
// flight waits for it within its own deadline; it is refused only when that deadline passes
// first, or at once when the call in flight has already outlived its own caller's deadline,
// as a stuck camera's does.
// The call must own everything it touches: it may outlive both its caller and this object.
class DeadlineCaller {
  public:
    enum class Outcome { Done, TimedOut, StillBusy };

    Outcome run(std::function<void()> call, std::chrono::milliseconds deadline);

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool busy = false;
        bool overdue = false;  // the call in flight has outlived its caller's deadline
        std::uint64_t completed = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tando::platform::linux_usb
