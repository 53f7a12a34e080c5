/*
 * Sends an asynchronous D-Bus request to select the file and falls back to opening its parent
 * folder, at once without a session bus or later when the reply is an error.
 */
#include "platform/linux/desktop_file_browser.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace tando::app {

namespace {

void openFolderOf(const QString& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

}  // namespace

void DesktopFileBrowser::revealFile(const QString& path) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolderOf(path);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // Asynchronous, so a slow or absent file manager never stalls the main thread.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    // The path is captured by value because the reply arrives after this method has returned.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [path](QDBusPendingCallWatcher* w) {
        if (w->isError()) {
            openFolderOf(path);
        }
        w->deleteLater();
    });
}

}  // namespace tando::app
