/*
 * Loads the information file once in the constructor and answers later lookups from that map,
 * while the support folder is looked up on disk at each call.
 */
#include "platform/linux/linux_bundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace tando::app {

LinuxBundle::LinuxBundle(const QString& rootPath) : rootPath_(QDir::cleanPath(rootPath)) {
    QFile file(rootPath_ + u'/' + QLatin1String(kInfoFileName));
    if (file.open(QIODevice::ReadOnly)) {
        // Malformed JSON, or a top level that isn't an object, yields an empty map.
        info_ = QJsonDocument::fromJson(file.readAll()).object().toVariantMap();
    }
}

LinuxBundle LinuxBundle::aroundExecutableFolder(const QString& executableFolder) {
    // /opt/app/bin/.. is reduced to /opt/app as text, without following links.
    return LinuxBundle(executableFolder + QStringLiteral("/.."));
}

std::optional<QString> LinuxBundle::sharedSupportPath() const {
    const QString path = rootPath_ + u'/' + QLatin1String(kSharedSupportFolder);
    if (!QFileInfo(path).isDir()) {
        return std::nullopt;
    }
    return path;
}

QVariant LinuxBundle::infoValue(const QString& key) const {
    return info_.value(key);
}

}  // namespace tando::app
