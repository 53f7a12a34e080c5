#pragma once

#include <QDateTime>

namespace tando::app {

// The calendar clock: the moment something happened, for showing it to the user and for time
// stamps. It may jump when the user or the network sets the time; measure durations with
// MonotonicClock instead.
class WallClock {
  public:
    virtual ~WallClock() = default;

    // Now, in UTC; views convert to the time zone in effect when they show it. Callable from
    // any thread.
    virtual QDateTime now() const = 0;
};

}  // namespace tando::app
