/*
 * Converts the red, green and blue of a status's indicator colour to an opaque QColor.
 */
#include "ui/indicator_color.h"

namespace tando::app {

QColor indicatorNSColor(const CalibrationStatus& status) {
    const StatusColor color = status.indicatorColor();
    return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                            static_cast<float>(color.blue));
}

}  // namespace tando::app
