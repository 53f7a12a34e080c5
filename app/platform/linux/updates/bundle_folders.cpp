#include "platform/linux/updates/bundle_folders.h"

#include <QDir>
#include <QFileInfo>

#include "platform/linux/linux_bundle.h"
#include "platform/linux/updates/bundle_version.h"

namespace tando::app {

BundleFolders BundleFolders::beside(const QString& bundlePath) {
    const QFileInfo bundle(QDir::cleanPath(bundlePath));
    const QString parent = bundle.absolutePath() + u'/';
    return {bundle.absoluteFilePath(),
            parent + u'.' + bundle.fileName() + QStringLiteral(".incoming"),
            parent + u'.' + bundle.fileName() + QStringLiteral(".previous")};
}

namespace {

// Each folder of a bundle and the only entries it may hold.
const QList<std::pair<QString, QStringList>>& bundleLayout() {
    static const QList<std::pair<QString, QStringList>> layout{
        {QString(),
         {QStringLiteral("Info.json"), QStringLiteral("bin"), QStringLiteral("libexec")}},
        {QStringLiteral("/bin"), {QStringLiteral("TandoCameraCalibration")}},
        {QStringLiteral("/libexec"), {QStringLiteral("tando-camera-uvc-runner")}},
    };
    return layout;
}

}  // namespace

bool holdsOnlyBundleFiles(const QString& path) {
    if (!QFileInfo(path).isDir() || QFileInfo(path).isSymLink()) {
        return false;
    }
    for (const auto& [folder, allowed] : bundleLayout()) {
        const QStringList entries =
            QDir(path + folder)
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& entry : entries) {
            if (!allowed.contains(entry)) {
                return false;
            }
        }
    }
    return true;
}

std::optional<QString> completeBundleVersion(const QString& path) {
    for (const QString& program : {QStringLiteral("bin/TandoCameraCalibration"),
                                   QStringLiteral("libexec/tando-camera-uvc-runner")}) {
        const QFileInfo file(path + u'/' + program);
        if (!file.isFile() || !file.isExecutable()) {
            return std::nullopt;
        }
    }
    const QVariant version = LinuxBundle(path).infoValue(QStringLiteral("CFBundleVersion"));
    if (version.typeId() != QMetaType::QString || !parseBundleVersion(version.toString())) {
        return std::nullopt;
    }
    return version.toString();
}

}  // namespace tando::app
