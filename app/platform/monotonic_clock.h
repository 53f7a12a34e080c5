#pragma once

#include <chrono>

namespace tando::app {

// A clock that never jumps with wall-clock changes and keeps counting while the computer
// sleeps, for measuring how long a runner lived.
class MonotonicClock {
  public:
    virtual ~MonotonicClock() = default;

    virtual std::chrono::milliseconds now() const = 0;
};

}  // namespace tando::app
