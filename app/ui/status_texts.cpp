/*
 * Turns a calibration status into fixed English wording and builds the footer line from the
 * bundle's version. Both switches branch on kind() alone, and statusSummary is put together from
 * their two results, so a wording changed in either of them changes the summary too.
 */
#include "ui/status_texts.h"

#include "platform/bundle.h"

namespace tando::app {

QString panelHeading(const CalibrationStatus& status) {
    // There is no default label, so a compiler that checks enum switches can point here when a
    // kind is added. The switch in panelExplanation needs the same new case, or the summary would
    // have a heading and nothing after the dash.
    switch (status.kind()) {
        case CalibrationStatus::Case::Configured:
            return QStringLiteral("Ready for inspection");
        case CalibrationStatus::Case::ReconnectRequired:
            return QStringLiteral("Reconnect the camera");
        case CalibrationStatus::Case::Failed:
            return QStringLiteral("Camera needs attention");
        case CalibrationStatus::Case::RunnerUnavailable:
            return QStringLiteral("Camera Helper needs attention");
        case CalibrationStatus::Case::Waiting:
            return QStringLiteral("Connect the camera");
        case CalibrationStatus::Case::Configuring:
            return QStringLiteral("Preparing your camera\u2026");
    }
    // Reached only by a value that no case names; the null QString then shows as empty text.
    return {};
}

QString panelExplanation(const CalibrationStatus& status) {
    switch (status.kind()) {
        case CalibrationStatus::Case::Configured:
            return QStringLiteral("Camera controls ready. See the inspection app for each camera.");
        case CalibrationStatus::Case::ReconnectRequired:
            return QStringLiteral(
                "Disconnect and reconnect the camera for correct color calibration.");
        case CalibrationStatus::Case::Failed:
            return QStringLiteral("Close any app using the camera. Disconnect and reconnect it.");
        case CalibrationStatus::Case::RunnerUnavailable:
            return QStringLiteral("Restart the Camera Helper.");
        case CalibrationStatus::Case::Waiting:
            return QStringLiteral("Connect a Full Spectrum or Monochrome camera.");
        case CalibrationStatus::Case::Configuring:
            return QStringLiteral("Applying color calibration.");
    }
    return {};
}

QString statusSummary(const CalibrationStatus& status) {
    return panelHeading(status) + QStringLiteral(" \u2014 ") + panelExplanation(status);
}

QString footerVersionText(const Bundle& bundle) {
    const QVariant version = bundle.infoValue(QStringLiteral("CFBundleShortVersionString"));
    // Only a real string is shown: "2.1" ends the line in "v2.1", while a number or an invalid
    // variant gives the dash instead of being converted.
    const QString shown =
        version.typeId() == QMetaType::QString ? version.toString() : QStringLiteral("\u2014");
    return QStringLiteral("Tando Camera Helper \u00b7 v") + shown;
}

}  // namespace tando::app
