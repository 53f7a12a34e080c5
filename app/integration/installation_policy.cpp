#include "integration/installation_policy.h"

#include <QDir>
#include <QFileInfo>

namespace tando::app {

namespace {

// "." and ".." components and doubled separators go first, then links are followed. A path
// that does not exist cannot be resolved and is compared as cleaned.
QString normalised(const QString& path) {
    const QString cleaned =
        QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::currentPath() + u'/' + path);
    const QString resolved = QFileInfo(cleaned).canonicalFilePath();
    return resolved.isEmpty() ? cleaned : resolved;
}

// Strictly below: a bundle that is the Applications folder itself would make an update move
// every other application kept there.
bool liesBelow(const QString& folder, const QString& path) {
    // The root folder already ends with the separator.
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    return path.size() > prefix.size() && path.startsWith(prefix);
}

}  // namespace

bool InstallationPolicy::isSupported(const QString& bundlePath,
                                     const QStringList& applicationDirectories) {
    const QString bundle = normalised(bundlePath);
    return std::any_of(
        applicationDirectories.cbegin(), applicationDirectories.cend(),
        [&bundle](const QString& folder) { return liesBelow(normalised(folder), bundle); });
}

}  // namespace tando::app
