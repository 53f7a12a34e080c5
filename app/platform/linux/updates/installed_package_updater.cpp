#include "platform/linux/updates/installed_package_updater.h"

#include <QTimer>

#include "platform/linux/updates/bundle_folders.h"
#include "platform/linux/updates/bundle_launch.h"
#include "platform/linux/updates/bundle_version.h"

namespace tando::app {

namespace {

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
    QObject::connect(&watcher_, &QFileSystemWatcher::directoryChanged, &context_,
                     [this] { settle_.start(); });
}

void InstalledPackageUpdater::startUpdater() {
    for (const QString& folder : {QString(), QStringLiteral("/bin"), QStringLiteral("/libexec")}) {
        watcher_.addPath(setup_.bundlePath + folder);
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
    // update now, the next check will see the finished one.
    if (!version || !isNewerBundleVersion(*version, setup_.runningVersion)) {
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
