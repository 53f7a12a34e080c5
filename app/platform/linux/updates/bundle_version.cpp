/*
 * Reads bundle versions strictly and compares them number by number; both comparisons share one
 * parser and answer false as soon as it refuses either text.
 */
#include "platform/linux/updates/bundle_version.h"

namespace tando::app {

std::optional<QVersionNumber> parseBundleVersion(const QString& text) {
    qsizetype end = 0;
    QVersionNumber version = QVersionNumber::fromString(text, &end);
    // fromString stops at the first character it cannot read and puts its index in end: "1.1.6b"
    // gives 5 of 6 characters, so it is refused instead of passing as 1.1.6.
    if (version.isNull() || end != text.size()) {
        return std::nullopt;
    }
    return version;
}

bool isNewerBundleVersion(const QString& candidate, const QString& current) {
    const std::optional<QVersionNumber> newer = parseBundleVersion(candidate);
    const std::optional<QVersionNumber> older = parseBundleVersion(current);
    // Normalised, so that "2.0" is the same release as "2", not a later one.
    return newer && older && QVersionNumber::compare(newer->normalized(), older->normalized()) > 0;
}

bool sameBundleVersion(const QString& first, const QString& second) {
    const std::optional<QVersionNumber> one = parseBundleVersion(first);
    const std::optional<QVersionNumber> other = parseBundleVersion(second);
    return one && other && one->normalized() == other->normalized();
}

}  // namespace tando::app
