/*
 * Builds a plain-text report from the given status, the latest event and the bundle's version
 * values, one labelled entry for each fact.
 */
#include "core/diagnostics_text.h"

#include <QStringList>
#include <QSysInfo>

#include "platform/bundle.h"

namespace tando::app {

namespace {

QString versionValue(const Bundle& bundle, const QString& key) {
    const QVariant value = bundle.infoValue(key);
    // A value that is not already a string is not converted: a number or an invalid QVariant gives
    // "unknown".
    return value.typeId() == QMetaType::QString ? value.toString() : QStringLiteral("unknown");
}

}  // namespace

QString diagnosticsText(const CalibrationStatus& status, const QString& latestDiagnostic,
                        const Bundle& bundle, const QString& logPath) {
    const QStringList lines = {
        QStringLiteral("Tando Camera Helper"),
        QStringLiteral("Status: ") + status.title(),
        QStringLiteral("Detail: ") + status.detail(),
        QStringLiteral("Latest event: ") + latestDiagnostic,
        QStringLiteral("App version: %1 (%2)")
            .arg(versionValue(bundle, QStringLiteral("CFBundleShortVersionString")),
                 versionValue(bundle, QStringLiteral("CFBundleVersion"))),
        QStringLiteral("Linux: ") + QSysInfo::prettyProductName(),
        QStringLiteral("Log: ") + logPath,
    };
    // Line feeds go only between the entries; join adds none at the end.
    return lines.join(u'\n');
}

}  // namespace tando::app
