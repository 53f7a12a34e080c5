/*
 * Derives the install folders from a fixed path and the home path given at construction.
 */
#include "platform/linux/linux_application_folders.h"

#include <QDesktopServices>
#include <QUrl>

namespace tando::app {

LinuxApplicationFolders::LinuxApplicationFolders(QString homePath)
    : homePath_(std::move(homePath)) {}

QStringList LinuxApplicationFolders::applicationDirectories() const {
    // Neither folder is checked for existence here.
    return {QStringLiteral("/opt"), homePath_ + QStringLiteral("/Applications")};
}

void LinuxApplicationFolders::openFolder(const QString& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

}  // namespace tando::app
