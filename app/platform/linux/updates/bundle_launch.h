#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace tando::app {

// Starts the application of the bundle at a path with arguments; returns a readable description
// when it could not be started.
using BundleLauncher =
    std::function<std::optional<QString>(const QString& bundlePath, const QStringList& arguments)>;

// Starts the application of the bundle at bundlePath as a process of its own, which outlives
// this one, and that waits for this one to end before it asks whether the application runs
// already. Returns a readable description when it could not be started.
std::optional<QString> launchBundleApplication(const QString& bundlePath,
                                               const QStringList& arguments);

}  // namespace tando::app
