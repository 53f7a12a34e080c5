/*
 * Picks the updater by the bundle's path and fills its setup from the one kept here; the log and
 * the settings are held by reference, so both must outlive a feed updater made here.
 */
#include "platform/linux/updates/linux_update_framework.h"

#include "integration/installation_policy.h"
#include "platform/linux/updates/feed_updater.h"
#include "platform/linux/updates/installed_package_updater.h"

namespace tando::app {

LinuxUpdateFramework::LinuxUpdateFramework(LogSink& log, Setup setup)
    : log_(log), setup_(std::move(setup)) {}

std::unique_ptr<StandardUpdater> LinuxUpdateFramework::createStandardUpdater(
    UpdaterDelegate& delegate) {
    if (InstallationPolicy::isSupported(setup_.bundlePath, {setup_.userApplicationsFolder})) {
        // Filled by position, so the order must follow the fields of FeedUpdater::Setup;
        // launchOnTrial takes the launch slot between quit and settings.
        return std::make_unique<FeedUpdater>(
            delegate, log_,
            FeedUpdater::Setup{setup_.bundlePath, setup_.runningVersion, setup_.feedUrl, setup_.key,
                               setup_.cacheFolder, setup_.launchArguments, setup_.quit,
                               launchOnTrial, setup_.settings, setup_.onTrial, setup_.rolledBack});
    }
    return std::make_unique<InstalledPackageUpdater>(
        delegate, InstalledPackageUpdater::Setup{setup_.bundlePath, setup_.runningVersion,
                                                 setup_.launchArguments, setup_.quit});
}

}  // namespace tando::app
