#pragma once

#include <QString>

#include "core/calibration_status.h"

namespace tando::app {

class Bundle;

// The seven lines a user copies for support: status, latest event, versions, operating system
// and where the log is.
QString diagnosticsText(const CalibrationStatus& status, const QString& latestDiagnostic,
                        const Bundle& bundle, const QString& logPath);

}  // namespace tando::app
