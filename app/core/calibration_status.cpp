/*
 * Turns one state of the camera setup into the words and colours shown for it. The named factories
 * pair each case with the payload it needs: a moment, an explanation or nothing. The text and
 * colour methods then switch on the case, and detail() reads the payload back with std::get, which
 * throws std::bad_variant_access on a mismatch. The private constructor does not check the pair,
 * so the factories must keep it right.
 */
#include "core/calibration_status.h"

#include <QLocale>
#include <QRegularExpression>

namespace tando::app {

namespace {

constexpr StatusColor kGreen = StatusColor::srgb(0.12, 0.58, 0.32);
constexpr StatusColor kAmber = StatusColor::srgb(0.95, 0.57, 0.05);
constexpr StatusColor kRed = StatusColor::srgb(0.78, 0.16, 0.16);

// Hours and minutes in the user's locale. Some locales (the C locale among them) put seconds
// into their short format; those are cut out.
QString shortTime(const QTime& time) {
    // Takes the separator out along with the seconds: "HH:mm:ss" becomes "HH:mm", and "h:mm:ss AP"
    // keeps its AM/PM mark.
    static const QRegularExpression seconds(QStringLiteral("[:.]ss?"));
    const QLocale locale;
    return locale.toString(time, locale.timeFormat(QLocale::ShortFormat).remove(seconds));
}

}  // namespace

CalibrationStatus::CalibrationStatus(Case kind,
                                     std::variant<std::monostate, QDateTime, QString> payload)
    : kind_(kind), payload_(std::move(payload)) {}

CalibrationStatus CalibrationStatus::configured(const QDateTime& receivedAt) {
    // A local date-time would be read in whatever zone is in effect later: after a zone change
    // it would name another moment. UTC pins the moment.
    return {Case::Configured, receivedAt.toUTC()};
}

CalibrationStatus CalibrationStatus::reconnectRequired(const QString& explanation) {
    return {Case::ReconnectRequired, explanation};
}

CalibrationStatus CalibrationStatus::failed(const QString& explanation) {
    return {Case::Failed, explanation};
}

CalibrationStatus CalibrationStatus::runnerUnavailable(const QString& explanation) {
    return {Case::RunnerUnavailable, explanation};
}

CalibrationStatus CalibrationStatus::waiting() {
    // The default member values already say Waiting with an empty payload, so this equals a
    // default-constructed status.
    return {};
}

CalibrationStatus CalibrationStatus::configuring() {
    // The empty braces select std::monostate, so two configuring values compare equal.
    return {Case::Configuring, {}};
}

QString CalibrationStatus::title() const {
    switch (kind_) {
        case Case::Configured:
            return QStringLiteral("Camera configured");
        case Case::ReconnectRequired:
            return QStringLiteral("Reconnect camera");
        case Case::Failed:
            return QStringLiteral("Camera configuration failed");
        case Case::RunnerUnavailable:
            return QStringLiteral("Camera service unavailable");
        case Case::Waiting:
            return QStringLiteral("Waiting for camera");
        case Case::Configuring:
            return QStringLiteral("Configuring camera\u2026");
    }
    // Reached only if kind_ holds no named case; leaving out a default lets compilers warn when a
    // new case has no title.
    return {};
}

QString CalibrationStatus::detail() const {
    switch (kind_) {
        case Case::Configured: {
            // A moment stored as 09:26 UTC reads 10:26 where local time is one hour ahead.
            const QTime local = std::get<QDateTime>(payload_).toLocalTime().time();
            return QStringLiteral("Camera controls ready at %1.").arg(shortTime(local));
        }
        case Case::ReconnectRequired:
        case Case::Failed:
        case Case::RunnerUnavailable:
            return std::get<QString>(payload_);
        case Case::Waiting:
            return QStringLiteral("Connect a Full Spectrum or Monochrome camera.");
        case Case::Configuring:
            return QStringLiteral("Applying the Full Spectrum color profile.");
    }
    return {};
}

StatusColor CalibrationStatus::color() const {
    switch (kind_) {
        case Case::Waiting:
            return StatusColor::secondary();
        case Case::Configuring:
            return StatusColor::orange();
        // Configured and the three problem cases look the same in both colour methods; only
        // Waiting and Configuring differ, being black as indicators.
        default:
            return indicatorColor();
    }
}

StatusColor CalibrationStatus::indicatorColor() const {
    switch (kind_) {
        case Case::Configured:
            return kGreen;
        case Case::ReconnectRequired:
            return kAmber;
        case Case::Failed:
        case Case::RunnerUnavailable:
            return kRed;
        case Case::Waiting:
        case Case::Configuring:
            return StatusColor::black();
    }
    return StatusColor::black();
}

}  // namespace tando::app
