/*
 * Takes one answer from the front of the list per alert, and ends each printed line with a flush
 * so that a test can read it at once.
 */
#include "shell/canned_alerts.h"

namespace tando::app {

// Empty parts are dropped: "OK;;Later;" holds two answers.
CannedAlerts::CannedAlerts(const QString& answers, FILE* output)
    : answers_(answers.split(u';', Qt::SkipEmptyParts)), output_(output) {}

QString CannedAlerts::ask(const Alert& alert) {
    // One line per alert: line feeds in the text are shown as "\n".
    output_ << "Alert: " << alert.message << " | "
            << QString(alert.informativeText).replace(u'\n', QStringLiteral("\\n")) << Qt::endl;
    const QString fallback = alert.buttons.value(0);
    if (answers_.isEmpty()) {
        output_ << "Alert answered by default (no canned answer left): " << fallback << Qt::endl;
        return fallback;
    }
    // The answer is used up even when it matches no button, so later answers do not shift to other
    // alerts.
    const QString answer = answers_.takeFirst();
    if (!alert.buttons.contains(answer)) {
        output_ << "Alert answered by default (\"" << answer << "\" is no button): " << fallback
                << Qt::endl;
        return fallback;
    }
    output_ << "Alert answer: " << answer << Qt::endl;
    return answer;
}

}  // namespace tando::app
