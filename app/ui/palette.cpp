/*
 * Holds one fixed set of colours for light and one for dark and hands out references to them, so
 * looking up a palette copies nothing and the reference stays valid while the program runs. A
 * status colour is either a role, answered from the palette it is resolved against, or explicit
 * components that come out the same in both.
 */
#include "ui/palette.h"

namespace tando::app {

namespace {

QColor rgba(int red, int green, int blue, qreal alpha = 1.0) {
    QColor color(red, green, blue);
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// Filled in at program start, since rgba() is not constexpr. Static initialisers in other source
// files must not read it, as their order against this one is not fixed.
const Palette kLight{
    .primaryLabel = rgba(0, 0, 0, 0.85),
    // The greys stay at least 4.5:1 against the window and the tinted fills on it.
    .secondaryLabel = rgba(0, 0, 0, 0.68),
    .tertiaryLabel = rgba(0, 0, 0, 0.61),
    .windowBackground = rgba(236, 236, 236),
    .separator = rgba(0, 0, 0, 0.12),
    .orange = rgba(255, 149, 0),
    .red = rgba(255, 59, 48),
    .redText = rgba(186, 24, 27),
    .switchOn = rgba(52, 199, 89),
    .switchKnob = rgba(255, 255, 255),
    .focusRing = rgba(0, 95, 204),
};

const Palette kDark{
    .primaryLabel = rgba(255, 255, 255, 0.88),
    .secondaryLabel = rgba(255, 255, 255, 0.68),
    .tertiaryLabel = rgba(255, 255, 255, 0.60),
    .windowBackground = rgba(45, 45, 47),
    .separator = rgba(255, 255, 255, 0.14),
    .orange = rgba(255, 159, 10),
    .red = rgba(255, 69, 58),
    .redText = rgba(255, 128, 118),
    .switchOn = rgba(48, 209, 88),
    .switchKnob = rgba(236, 236, 236),
    .focusRing = rgba(84, 164, 255),
};

}  // namespace

const Palette& Palette::of(MenuBarIconAppearance appearance) {
    return appearance.isDark() ? kDark : kLight;
}

// For the Secondary and Orange roles the components in color are ignored. Srgb leaves the switch
// and uses them as fractions from 0 to 1, fully opaque.
QColor Palette::resolve(const StatusColor& color) const {
    switch (color.role) {
        case StatusColor::Role::Secondary:
            return secondaryLabel;
        case StatusColor::Role::Orange:
            return orange;
        case StatusColor::Role::Srgb:
            break;
    }
    return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                            static_cast<float>(color.blue));
}

// Works on its own copy, so a palette entry passed in stays unchanged. An alpha of 0.88 with
// opacity 0.09 gives about 0.079.
QColor withOpacity(QColor color, qreal opacity) {
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

}  // namespace tando::app
