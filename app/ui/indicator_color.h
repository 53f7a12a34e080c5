#pragma once

#include <QColor>

#include "core/calibration_status.h"

namespace tando::app {

// The status indicator's colour as the icon painter takes it.
QColor indicatorNSColor(const CalibrationStatus& status);

}  // namespace tando::app
