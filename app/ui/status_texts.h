#pragma once

#include <QString>

#include "core/calibration_status.h"

namespace tando::app {

class Bundle;

// The panel's plain-language heading and explanation for a status. They ignore the message a
// status carries; that message goes to the diagnostics.
QString panelHeading(const CalibrationStatus& status);
QString panelExplanation(const CalibrationStatus& status);
// Heading and explanation in one line ("Ready for inspection — Camera controls ready. …"), for
// whoever cannot see the panel: the tray item's tooltip and the panel's accessible description.
QString statusSummary(const CalibrationStatus& status);

// "Tando Camera Helper · v" and the bundle's short version string, or "—" without one.
QString footerVersionText(const Bundle& bundle);

}  // namespace tando::app
