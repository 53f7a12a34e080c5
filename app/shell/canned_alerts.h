#pragma once

#include <QStringList>
#include <QTextStream>

#include "platform/alerts.h"

namespace tando::app {

// For end-to-end tests only, and built only into test builds: answers alerts from a list
// instead of asking a person, and prints each alert and its answer on standard output so the
// test sees what a person would have seen. An answer that is not one of the alert's buttons,
// or an alert after the list has run out, gets the default button, as a person pressing
// Enter would, and says so.
class CannedAlerts final : public Alerts {
  public:
    static constexpr auto kVariable = "TANDO_TEST_ALERT_ANSWERS";

    // Answers separated by ";", used in order.
    explicit CannedAlerts(const QString& answers, FILE* output = stdout);

    QString ask(const Alert& alert) override;

  private:
    QStringList answers_;
    QTextStream output_;
};

}  // namespace tando::app
