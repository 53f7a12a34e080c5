#include "platform/linux/updates/installed_package_updater.h"

#include <QFileInfo>
#include <QTimer>

#include "platform/linux/updates/bundle_folders.h"
#include "platform/linux/updates/bundle_launch.h"
#include "platform/linux/updates/bundle_version.h"

namespace tando::app {

namespace {

bool differentBundleVersions(const QString& first, const QString& second) {
    return isNewerBundleVersion(first, second) || isNewerBundleVersion(second, first);
}

// How long the bundle's folders must stay unchanged before a change counts: a package
// manager replaces one file after the other.
constexpr int kSettleMs = 1000;

}  // namespace

InstalledPackageUpdater::InstalledPackageUpdater(UpdaterDelegate& delegate, Setup setup)
    : delegate_(delegate), setup_(std::move(setup)) {
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    QObject::connect(&settle_, &QTimer::timeout, &context_, [this] {
        if (!checking_) {
            checkForUpdatesInBackground();
        }
    });
    QObject::connect(&watcher_, &QFileSystemWatcher::directoryChanged, &context_, [this] {
        watchBundleFolders();
        settle_.start();
    });
}

void InstalledPackageUpdater::startUpdater() {
    watchBundleFolders();
}

void InstalledPackageUpdater::watchBundleFolders() {
    // A folder that is removed drops out of the watch; the one created in its place is added
    // here, once its parent reports the change (hence the bundle's own parent too).
    const QString parent = QFileInfo(setup_.bundlePath).absolutePath();
    const QStringList watched = watcher_.directories();
    for (const QString& folder :
         {parent, setup_.bundlePath, setup_.bundlePath + QStringLiteral("/bin"),
          setup_.bundlePath + QStringLiteral("/libexec")}) {
        if (!watched.contains(folder) && QFileInfo(folder).isDir()) {
            watcher_.addPath(folder);
        }
    }
}

void InstalledPackageUpdater::checkForUpdatesInBackground() {
    checking_ = true;
    // Answered from the event loop, never inside the call, as a network check would be.
    QTimer::singleShot(0, &context_,
                       [this] { handleVersionOnDisk(completeBundleVersion(setup_.bundlePath)); });
}

void InstalledPackageUpdater::handleVersionOnDisk(const std::optional<QString>& version) {
    checking_ = false;
    // A bundle that the package manager is still replacing has no complete version yet: no
    // update now, the next check will see the finished one. Any other version than the running
    // one is what the package manager installed, a downgrade too; the running code would
    // otherwise start that version's runner at its next restart.
    if (!version || !differentBundleVersions(*version, setup_.runningVersion)) {
        delegate_.didNotFindUpdate();
        return;
    }
    delegate_.didFindValidUpdate();
    // Already installed, so at once "downloaded"; the answer does not matter, as there is
    // nothing left to do at quit.
    delegate_.willInstallUpdateOnQuit([this] { installNow(); });
}

void InstalledPackageUpdater::installNow() {
    if (auto error = launchBundleApplication(setup_.bundlePath, setup_.launchArguments)) {
        delegate_.didAbortWithError(*error);
        return;
    }
    setup_.quit();
}

}  // namespace tando::app
