#pragma once

#include <QDateTime>
#include <chrono>
#include <optional>

namespace tando::app {

// When a downloaded update may be installed: once the web application has been quiet for
// three minutes, but never later than three hours after the update was first found.
struct UpdatePolicy {
    static constexpr std::chrono::seconds checkInterval{21600};
    static constexpr std::chrono::seconds disconnectGrace{180};
    static constexpr std::chrono::seconds maximumDeferral{10800};

    std::optional<QDateTime> lastActivity;
    std::optional<QDateTime> detectedAt;
    // How long the web application must have been quiet; only test builds shorten it.
    std::chrono::seconds quietPeriod = disconnectGrace;

    // Nothing to install without a detection; with no activity at all, now.
    std::optional<QDateTime> installationDate(const QDateTime& now) const;
};

}  // namespace tando::app
