/*
 * Merges timed reports into one value per control and hands out copies, both under one mutex.
 */
#include "platform/control_ledger.h"

namespace tando::platform {

void ControlLedger::tell(CameraControl control, std::int64_t value, Time at) {
    const auto index = static_cast<std::size_t>(control);
    std::lock_guard lock(mutex_);
    // Equal times replace: of two reports for one instant, the later call wins.
    if (values_[index] && at < since_[index]) {
        return;
    }
    values_[index] = value;
    since_[index] = at;
}

ControlValues ControlLedger::values() const {
    std::lock_guard lock(mutex_);
    return values_;
}

}  // namespace tando::platform
