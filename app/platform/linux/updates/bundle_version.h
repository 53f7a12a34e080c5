#pragma once

#include <QString>
#include <QVersionNumber>
#include <optional>

namespace tando::app {

// A bundle version ("CFBundleVersion") as a sequence of numbers: "7", "1.1.6". Anything else
// (an empty text, letters, a trailing dot) is no version at all, so it never counts as newer.
std::optional<QVersionNumber> parseBundleVersion(const QString& text);

// Whether candidate names a later version than current; false when either is not a version.
// Trailing zeros do not count: "2.0" is no later than "2".
bool isNewerBundleVersion(const QString& candidate, const QString& current);

// Whether both name the same version, however spelled ("2", "2.0", "02"); false when either is
// not a version.
bool sameBundleVersion(const QString& first, const QString& second);

}  // namespace tando::app
