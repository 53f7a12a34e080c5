#pragma once

#include <QFont>

#include "ui/menu_bar_icon_appearance.h"
#include "ui/palette.h"

class QLabel;
class QWidget;

namespace tando::app::theme {

// Sizes are in device-independent pixels, the unit the layouts use.
QFont systemFont(qreal size, QFont::Weight weight = QFont::Normal);
QFont monospacedFont(qreal size);
// The small text styles of footers and link-like buttons.
inline constexpr qreal kCaptionSize = 11.0;
inline constexpr qreal kCaption2Size = 10.0;

// Which palette colour a label's text takes.
enum class TextRole { Primary, Secondary, Tertiary, Red };

// Styles a label with a font and a text role; the role's colour follows the window's appearance.
void styleLabel(QLabel* label, const QFont& font, TextRole role);

// The appearance a window and everything in it is painted with.
MenuBarIconAppearance appearanceOf(const QWidget* widget);
const Palette& paletteOf(const QWidget* widget);
// Sets the appearance of a top-level window, recolours its labels and repaints it.
void setAppearance(QWidget* window, MenuBarIconAppearance appearance);

}  // namespace tando::app::theme
