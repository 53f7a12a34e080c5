#pragma once

#include "platform/wall_clock.h"

namespace tando::app {

// The system's real-time clock.
class SystemWallClock final : public WallClock {
  public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
};

}  // namespace tando::app
