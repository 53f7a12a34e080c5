#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <variant>

#include "core/status_color.h"

namespace tando::app {

// Where the camera calibration stands, as the user sees it. Every view derives its words and
// colours from this value, so all of them agree for the same state.
class CalibrationStatus {
  public:
    enum class Case {
        Configured,
        ReconnectRequired,
        Failed,
        RunnerUnavailable,
        Waiting,
        Configuring
    };

    // The initial state: no camera attached.
    CalibrationStatus() = default;

    // The moment is kept in UTC, whatever zone the given date-time is in.
    static CalibrationStatus configured(const QDateTime& receivedAt);
    static CalibrationStatus reconnectRequired(const QString& explanation);
    static CalibrationStatus failed(const QString& explanation);
    static CalibrationStatus runnerUnavailable(const QString& explanation);
    static CalibrationStatus waiting();
    static CalibrationStatus configuring();

    Case kind() const { return kind_; }

    QString title() const;
    // The configured time is formatted when asked, so it follows the locale and time zone in
    // effect now rather than at creation.
    QString detail() const;
    StatusColor color() const;
    StatusColor indicatorColor() const;

    // Same case and equal payload; two configured values with different moments differ, so
    // every new configured report is a change for observers.
    friend bool operator==(const CalibrationStatus&, const CalibrationStatus&) = default;

  private:
    CalibrationStatus(Case kind, std::variant<std::monostate, QDateTime, QString> payload);

    Case kind_ = Case::Waiting;
    std::variant<std::monostate, QDateTime, QString> payload_;
};

}  // namespace tando::app

Q_DECLARE_METATYPE(tando::app::CalibrationStatus)
