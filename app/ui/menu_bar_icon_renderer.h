#pragma once

#include <QIcon>

#include "core/calibration_status.h"
#include "ui/menu_bar_icon_appearance.h"

namespace tando::app {

// The status icon: the camera glyph tinted for the bar's appearance, with the status's
// indicator colour as a dot over its lens. Drawn on a 20x18 canvas whose origin is the
// bottom-left corner; the dot is centred at (9.6, 7.65).
namespace MenuBarIconRenderer {

inline constexpr int kWidth = 20;
inline constexpr int kHeight = 18;

// A new icon on every call. It paints itself whenever it is asked for pixels, at the size and
// device-pixel ratio asked, so it is never a bitmap scaled up; it is never a template.
QIcon image(const CalibrationStatus& status, MenuBarIconAppearance appearance);

}  // namespace MenuBarIconRenderer

}  // namespace tando::app
