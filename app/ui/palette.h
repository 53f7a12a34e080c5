#pragma once

#include <QColor>

#include "core/status_color.h"
#include "ui/menu_bar_icon_appearance.h"

namespace tando::app {

// The desktop's semantic colours in their light and dark values. Views ask for a role here and
// never hold a colour of their own.
struct Palette {
    QColor primaryLabel;
    QColor secondaryLabel;
    QColor tertiaryLabel;
    QColor windowBackground;
    QColor separator;
    QColor orange;
    QColor red;
    // Red for text, dark enough in light and light enough in dark to read at small sizes.
    QColor redText;
    QColor switchOn;
    QColor switchKnob;
    // The ring around the control that has the keyboard focus: 3:1 against the window.
    QColor focusRing;

    static const Palette& of(MenuBarIconAppearance appearance);

    // A status colour with its semantic role filled in from this palette.
    QColor resolve(const StatusColor& color) const;
};

// The colour with its alpha multiplied by opacity, as a translucent fill over the background.
QColor withOpacity(QColor color, qreal opacity);

}  // namespace tando::app
