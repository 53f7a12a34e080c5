#pragma once

#include <QString>

// Every key the application keeps in its settings store. The ".v1" suffix versions a key's
// meaning: a key whose meaning changes gets a new suffix instead of being reinterpreted.
namespace tando::app::settings_keys {

// Bool: the login item was seen active at least once; never set back to false.
inline const QString kLaunchAtLoginHasBeenEnabled =
    QStringLiteral("TandoCameraCalibration.launchAtLoginHasBeenEnabled.v1");
// Bool: the user chose to switch the login item off.
inline const QString kLaunchAtLoginExplicitlyDisabled =
    QStringLiteral("TandoCameraCalibration.launchAtLoginExplicitlyDisabled.v1");
// Bool: the welcome window's "OK" was pressed.
inline const QString kCompletedWelcome =
    QStringLiteral("TandoCameraCalibration.completedWelcome.v1");
// Date: when the pending update was first found.
inline const QString kUpdateDetectedAt = QStringLiteral("TandoUpdateDetectedAt");
// String: the bundle version that the stored detection belongs to.
inline const QString kUpdateBaseVersion = QStringLiteral("TandoUpdateBaseVersion");
// String: the bundle version of an update that did not start and was rolled back; never offered
// again.
inline const QString kUpdateRolledBackVersion = QStringLiteral("TandoUpdateRolledBackVersion");
// String: the address of the update feed, in place of the one the build was configured with.
inline const QString kUpdateFeedUrl = QStringLiteral("TandoUpdateFeedURL");

}  // namespace tando::app::settings_keys
