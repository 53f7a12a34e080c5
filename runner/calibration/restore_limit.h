#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace tando {

// How often a camera's calibration may be restored before the runner stops fighting the
// program that keeps changing it: at most kRestoresAllowed restores within kRestoreWindow.
class RestoreLimit {
  public:
    using Time = std::chrono::steady_clock::time_point;

    static constexpr std::size_t kRestoresAllowed = 5;
    static constexpr std::chrono::seconds kRestoreWindow{10};

    // Counts a restore at now; false, counting nothing, when it would be one too many.
    bool admit(Time now);

  private:
    std::deque<Time> restores_;
};

}  // namespace tando
