#pragma once

#include "platform/monotonic_clock.h"

namespace tando::app {

// CLOCK_BOOTTIME: monotonic, and unlike CLOCK_MONOTONIC it includes time spent suspended.
class BootClock final : public MonotonicClock {
  public:
    std::chrono::milliseconds now() const override;
};

}  // namespace tando::app
