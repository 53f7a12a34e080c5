/*
 * Keeps the desktop's login item, two stored flags and the published state in step. Requests to
 * switch on or off end in one registration step, which changes the item only if needed and then
 * reads its status back, so what is published is what the desktop reports and not what was asked
 * for. One flag records that startup was once active, the other that the user switched it off;
 * together they decide whether a start registers silently or asks first.
 */
#include "integration/login_item_controller.h"

#include "core/log_sink.h"
#include "integration/installation_location.h"
#include "platform/alerts.h"
#include "platform/login_item.h"
#include "platform/settings_keys.h"
#include "platform/settings_store.h"

namespace tando::app {

namespace {

const QString kApprovalRequired =
    QStringLiteral("Approval is required in System Settings \u2192 General \u2192 Login Items.");
// The alert's answer is compared with these labels, so each must be the same string in the button
// list and in the comparison.
const QString kOpenLoginItems = QStringLiteral("Open Login Items");
const QString kEnableAtLogin = QStringLiteral("Enable at Login");
const QString kDisable = QStringLiteral("Disable");

}  // namespace

LoginItemController::LoginItemController(Services services, QObject* parent)
    : LaunchAtLoginController(parent), services_(services) {}

void LoginItemController::configureDefaultAndRefresh() {
    if (refuseOutsideApplications()) {
        return;
    }
    refresh();
    if (isEnabled()) {
        // Also covers an item that was enabled outside this class: if it is off at a later start,
        // the user is asked instead of it being registered silently.
        setFlag(settings_keys::kLaunchAtLoginHasBeenEnabled, true);
        return;
    }
    // Either flag alone is enough to ask first. A silent attempt that did not become active sets
    // neither, so the next start tries again without asking.
    if (!flag(settings_keys::kLaunchAtLoginHasBeenEnabled) &&
        !flag(settings_keys::kLaunchAtLoginExplicitlyDisabled)) {
        enable();
        return;
    }
    const QString choice = services_.alerts.ask(
        {Alert::Style::Warning,
         QStringLiteral("Automatic startup disabled"),
         QStringLiteral(
             "The Tando Camera Helper may not calibrate the Full-Spectrum camera before use."),
         {kEnableAtLogin, QStringLiteral("Keep Disabled")}});
    // Keeping it disabled stores nothing, so the question returns at the next start.
    if (choice == kEnableAtLogin) {
        setFlag(settings_keys::kLaunchAtLoginExplicitlyDisabled, false);
        enable();
    }
}

void LoginItemController::refresh() {
    const LoginItem::Status status = services_.loginItem.status();
    setIsEnabled(status == LoginItem::Status::Enabled);
    if (status == LoginItem::Status::RequiresApproval) {
        // When the item is off and needs no approval, the last error is left alone; clearing it
        // would erase the registration error set just before this refresh.
        setLastError(kApprovalRequired);
    } else if (isEnabled()) {
        setLastError({});
    }
}

void LoginItemController::setEnabled(bool enabled) {
    if (refuseOutsideApplications()) {
        return;
    }
    if (enabled) {
        setFlag(settings_keys::kLaunchAtLoginExplicitlyDisabled, false);
        enable();
        return;
    }
    const QString choice = services_.alerts.ask(
        {Alert::Style::Warning,
         QStringLiteral("Disable automatic startup?"),
         QStringLiteral("The Tando Camera Helper must run before the Full-Spectrum camera is "
                        "connected. Disabling startup can reduce color consistency and "
                        "repeatability."),
         {QStringLiteral("Cancel"), kDisable}});
    if (choice == kDisable) {
        // Stored before unregistering, so the user's choice is kept even if that step reports an
        // error.
        setFlag(settings_keys::kLaunchAtLoginExplicitlyDisabled, true);
        changeRegistration(false);
    } else {
        // Publishes the unchanged state once more, so a switch that has already moved in the view
        // can go back.
        refresh();
    }
}

bool LoginItemController::refuseOutsideApplications() {
    if (services_.installation.isSupported()) {
        return false;
    }
    // Only the published state changes here; an existing registration and the stored flags stay as
    // they are.
    setIsEnabled(false);
    setLastError(QStringLiteral("Install the app in Applications before enabling startup."));
    return true;
}

void LoginItemController::enable() {
    changeRegistration(true);
    // Judged by the status read back, not by the error: a registration can succeed and still wait
    // for approval.
    if (!isEnabled()) {
        presentRegistrationWarning();
    }
}

void LoginItemController::changeRegistration(bool enable) {
    const LoginItem::Status target =
        enable ? LoginItem::Status::Enabled : LoginItem::Status::NotRegistered;
    // An item awaiting approval matches neither target, so switching on registers it again and
    // switching off unregisters it.
    if (services_.loginItem.status() == target) {
        setLastError({});
    } else {
        const std::optional<QString> error =
            enable ? services_.loginItem.registerItem() : services_.loginItem.unregisterItem();
        setLastError(error.value_or(QString()));
        if (error) {
            services_.log.append(QStringLiteral("[APP] Launch-at-login change failed: ") + *error);
        }
    }
    // Must follow setLastError, because a pending approval replaces its text: no error plus
    // RequiresApproval leaves the item shown as off, with the approval message.
    refresh();
    // The flags record a success only once the desktop confirms it.
    if (enable && isEnabled()) {
        setFlag(settings_keys::kLaunchAtLoginHasBeenEnabled, true);
        setFlag(settings_keys::kLaunchAtLoginExplicitlyDisabled, false);
    }
}

void LoginItemController::presentRegistrationWarning() {
    const QString choice = services_.alerts.ask(
        {Alert::Style::Warning,
         QStringLiteral("Automatic startup requires approval"),
         lastError().isEmpty() ? QStringLiteral("Enable the Tando Camera Helper in System "
                                                "Settings \u2192 General \u2192 Login Items.")
                               : lastError(),
         {kOpenLoginItems, QStringLiteral("Later")}});
    if (choice == kOpenLoginItems) {
        services_.loginItem.openLoginItemsSettings();
    }
}

bool LoginItemController::flag(const QString& key) const {
    // An invalid QVariant converts to false, so a key with no value counts as not set.
    return services_.settings.value(key).toBool();
}

void LoginItemController::setFlag(const QString& key, bool value) {
    services_.settings.setValue(key, value);
}

}  // namespace tando::app
