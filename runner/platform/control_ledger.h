#pragma once

#include <array>
#include <chrono>
#include <mutex>

#include "platform/control_watch.h"

namespace tando::platform {

// What a watch knows of a camera's controls: for each, the newest value it was told, by the
// camera's control events or by its own handle's writes, which come on other threads and may
// be told out of order. The newest by when it was true wins, so that an event queued before
// one of the handle's own writes and read after it is not taken for a later change. Any
// thread.
class ControlLedger {
  public:
    using Time = std::chrono::steady_clock::time_point;

    // value held from at on; an older word than the one kept changes nothing.
    void tell(CameraControl control, std::int64_t value, Time at);
    ControlValues values() const;

  private:
    mutable std::mutex mutex_;
    ControlValues values_;
    std::array<Time, kCameraControlCount> since_{};
};

}  // namespace tando::platform
