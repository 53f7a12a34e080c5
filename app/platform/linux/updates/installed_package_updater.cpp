#include "platform/linux/updates/installed_package_updater.h"

#include <QTimer>

#include "platform/linux/updates/bundle_folders.h"
#include "platform/linux/updates/bundle_launch.h"
#include "platform/linux/updates/bundle_version.h"

namespace tando::app {

InstalledPackageUpdater::InstalledPackageUpdater(UpdaterDelegate& delegate, Setup setup)
    : delegate_(delegate), setup_(std::move(setup)) {}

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
