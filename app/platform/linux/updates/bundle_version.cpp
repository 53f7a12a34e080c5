#include "platform/linux/updates/bundle_version.h"

namespace tando::app {

std::optional<QVersionNumber> parseBundleVersion(const QString& text) {
    qsizetype end = 0;
    QVersionNumber version = QVersionNumber::fromString(text, &end);
    if (version.isNull() || end != text.size()) {
        return std::nullopt;
    }
    return version;
}

bool isNewerBundleVersion(const QString& candidate, const QString& current) {
    const std::optional<QVersionNumber> newer = parseBundleVersion(candidate);
    const std::optional<QVersionNumber> older = parseBundleVersion(current);
    return newer && older && QVersionNumber::compare(*newer, *older) > 0;
}

}  // namespace tando::app
