/*
 * Takes the earlier of quiet end and deferral limit, but never a past time.
 */
#include "integration/update_policy.h"

#include <algorithm>

namespace tando::app {

std::optional<QDateTime> UpdatePolicy::installationDate(const QDateTime& now) const {
    if (!detectedAt) {
        return std::nullopt;
    }
    if (!lastActivity) {
        return now;
    }
    // Activity at 10:00 and detection at 8:00 give min(10:03, 11:00) = 10:03.
    const QDateTime target = std::min(lastActivity->addSecs(quietPeriod.count()),
                                      detectedAt->addSecs(maximumDeferral.count()));
    return std::max(target, now);
}

}  // namespace tando::app
