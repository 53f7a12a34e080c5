#pragma once

#include <QString>
#include <QStringList>

namespace tando::app {

// The pure rule behind the installation check: whether a bundle lies in one of the given
// folders (never the folder itself), judged on path text after cleaning the paths and
// resolving symbolic links.
namespace InstallationPolicy {

bool isSupported(const QString& bundlePath, const QStringList& applicationDirectories);

}  // namespace InstallationPolicy

}  // namespace tando::app
