#pragma once

#include <QString>
#include <QVersionNumber>
#include <optional>

namespace tando::app {

// A bundle version ("CFBundleVersion") as a sequence of numbers: "7", "1.1.6". Anything else
// (an empty text, letters, a trailing dot) is no version at all, so it never counts as newer.
std::optional<QVersionNumber> parseBundleVersion(const QString& text);

// Whether candidate names a later version than current; false when either is not a version.
bool isNewerBundleVersion(const QString& candidate, const QString& current);

}  // namespace tando::app
