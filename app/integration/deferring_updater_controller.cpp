/*
 * Plans when a downloaded update gets installed. Framework callbacks supply the detection time and
 * the install action, web activity moves the quiet period, and the policy turns these into a date
 * for which a single-shot timer is set. When the timer fires the date is worked out again, and the
 * action is handed over only if it has really come. The sleeping and installing flags hold back
 * both checks and planning, and the detection time is kept in the settings so that a restart does
 * not lose it.
 */
#include "integration/deferring_updater_controller.h"

#include "core/log_sink.h"
#include "integration/installation_location.h"
#include "platform/bundle.h"
#include "platform/settings_keys.h"
#include "platform/settings_store.h"
#include "platform/sleep_wake.h"
#include "platform/wall_clock.h"

namespace tando::app {

DeferringUpdaterController::DeferringUpdaterController(Services services, QObject* parent)
    : UpdaterController(parent), services_(services), timer_(this) {
    policy_.quietPeriod = services_.quietPeriod;
    timer_.setSingleShot(true);
    // Minutes and hours ahead, where a coarse timer could be late by several seconds.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &DeferringUpdaterController::handleTimerFired);
}

// The updater goes first: it holds this object as its delegate.
DeferringUpdaterController::~DeferringUpdaterController() {
    updater_.reset();
}

void DeferringUpdaterController::start() {
    // An existing updater makes a second start do nothing, which also keeps the sleep and wake
    // signals from being connected twice.
    if (!services_.installation.isSupported() || updater_) {
        return;
    }
    const QVariant bundleVersion = services_.bundle.infoValue(QStringLiteral("CFBundleVersion"));
    const QVariant baseVersion = services_.settings.value(settings_keys::kUpdateBaseVersion);
    // Anything but a string counts as no version, so two missing versions compare equal and keep
    // the stored detection. With "12" in the bundle and "11" stored, the detection is removed and
    // "12" becomes the new base.
    const auto text = [](const QVariant& value) {
        return value.typeId() == QMetaType::QString ? std::optional(value.toString())
                                                    : std::nullopt;
    };
    if (text(bundleVersion) == text(baseVersion)) {
        // Restored before the first check, so finding the same update again does not restart the
        // three hours: found at 09:00 and restarted at 11:00, it still counts from 09:00.
        const QVariant detected = services_.settings.value(settings_keys::kUpdateDetectedAt);
        if (detected.typeId() == QMetaType::QDateTime && detected.toDateTime().isValid()) {
            policy_.detectedAt = detected.toDateTime();
        }
    } else {
        // A detection recorded by an older version is forgotten after an update.
        services_.settings.remove(settings_keys::kUpdateDetectedAt);
        if (const std::optional<QString> version = text(bundleVersion)) {
            services_.settings.setValue(settings_keys::kUpdateBaseVersion, *version);
        } else {
            services_.settings.remove(settings_keys::kUpdateBaseVersion);
        }
    }

    updater_ = services_.framework.createStandardUpdater(*this);
    // Checks are started from this class, at start-up and on web activity, so the framework's own
    // schedule stays off; both settings are made before the updater starts.
    updater_->setAutomaticallyChecksForUpdates(false);
    updater_->setAutomaticallyDownloadsUpdates(true);
    updater_->startUpdater();

    connect(&services_.sleepWake, &SleepWakeSource::willSleep, this,
            &DeferringUpdaterController::handleWillSleep);
    connect(&services_.sleepWake, &SleepWakeSource::didWake, this,
            &DeferringUpdaterController::handleDidWake);
    checkForUpdates();
}

void DeferringUpdaterController::webActivity() {
    const QDateTime now = services_.clock.now();
    policy_.lastActivity = now;
    // No check has run yet while lastCheck_ is invalid, so the first activity then checks
    // regardless of the interval.
    if (!lastCheck_.isValid() || lastCheck_.secsTo(now) >= UpdatePolicy::checkInterval.count()) {
        checkForUpdates();
    }
    // A running timer is left alone, however often activity is reported; the new activity time is
    // taken into account when it fires.
    if (!timer_.isActive()) {
        scheduleInstallation();
    }
}

void DeferringUpdaterController::checkForUpdates() {
    if (sleeping_ || installing_ || !updater_ || updater_->sessionInProgress()) {
        return;
    }
    // Stamped only when a check really goes out, so one refused above does not use up the
    // interval.
    lastCheck_ = services_.clock.now();
    updater_->checkForUpdatesInBackground();
}

void DeferringUpdaterController::handleWillSleep() {
    // Stopping the timer is not enough: a framework callback or web activity could plan again
    // before the wake-up, and the flag prevents that.
    sleeping_ = true;
    timer_.stop();
}

void DeferringUpdaterController::handleDidWake() {
    sleeping_ = false;
    // Plans anew from the current time, as the date may have passed during sleep.
    scheduleInstallation();
}

void DeferringUpdaterController::scheduleInstallation() {
    if (sleeping_ || installing_ || !install_) {
        return;
    }
    const QDateTime now = services_.clock.now();
    const std::optional<QDateTime> date = policy_.installationDate(now);
    if (!date) {
        return;
    }
    // A date already past gives a delay of 0 instead of a negative one: 5 seconds overdue becomes
    // max(0, -5000) = 0, and the timer fires on the next pass of the event loop.
    timer_.start(std::chrono::milliseconds(std::max<qint64>(0, now.msecsTo(*date))));
}

void DeferringUpdaterController::handleTimerFired() {
    if (sleeping_) {
        return;
    }
    const QDateTime now = services_.clock.now();
    const std::optional<QDateTime> date = policy_.installationDate(now);
    if (!date) {
        return;
    }
    if (*date > now) {
        // Activity arrived while the timer ran.
        scheduleInstallation();
        return;
    }
    if (install_) {
        // Raised before the action is handed over, so that no check or new plan gets in between;
        // only an abort lowers it again.
        installing_ = true;
        prepareToInstall(install_);
    }
}

void DeferringUpdaterController::didFindValidUpdate() {
    if (policy_.detectedAt) {
        return;  // the three hours count from the first find
    }
    policy_.detectedAt = services_.clock.now();
    services_.settings.setValue(settings_keys::kUpdateDetectedAt, *policy_.detectedAt);
    services_.log.append(QStringLiteral(
        "[UPDATE] Update available; install when web activity ends or after three hours."));
}

void DeferringUpdaterController::didNotFindUpdate() {
    policy_.detectedAt.reset();
    services_.settings.remove(settings_keys::kUpdateDetectedAt);
}

bool DeferringUpdaterController::willInstallUpdateOnQuit(InstallAction installNow) {
    install_ = std::move(installNow);
    // The three-hour limit needs a starting point, so a missing detection is recorded now, before
    // planning.
    if (!policy_.detectedAt) {
        didFindValidUpdate();
    }
    scheduleInstallation();
    return true;
}

void DeferringUpdaterController::didAbortWithError(const QString& description) {
    // Remembered before the reset, because the signal goes out only for an installation that had
    // begun, and its directly connected slots should find the state already cleared. The detection
    // time is kept, so the three-hour limit does not start over.
    const bool installationStarted = installing_;
    timer_.stop();
    install_ = nullptr;
    installing_ = false;
    if (installationStarted) {
        emit installationFailed();
    }
    services_.log.append(QStringLiteral("[UPDATE] Update deferred after error: ") + description);
}

}  // namespace tando::app
