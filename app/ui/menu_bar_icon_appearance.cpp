/*
 * Decides between a light and a dark bar, and picks the glyph tint that contrasts with it:
 * near-white on dark, near-black on light.
 */
#include "ui/menu_bar_icon_appearance.h"

namespace tando::app {

namespace {

constexpr uint kPrefersDark = 1;
constexpr uint kPrefersLight = 2;

}  // namespace

MenuBarIconAppearance MenuBarIconAppearance::resolve(const QVariant& portalColorScheme,
                                                     const QPalette& themePalette) {
    // The portal sends a uint32; anything else is not an answer we understand.
    if (portalColorScheme.typeId() == QMetaType::UInt) {
        switch (portalColorScheme.toUInt()) {
            case kPrefersDark:
                return Dark;
            case kPrefersLight:
                return Light;
            default:
                break;
        }
    }
    // Lightness runs from 0 to 255, so 127 counts as dark and 128 as light. Unsigned values other
    // than 1 and 2 also end up here.
    return themePalette.color(QPalette::Window).lightness() < 128 ? Dark : Light;
}

QColor MenuBarIconAppearance::bodyColor() const {
    return isDark() ? QColor::fromRgbF(1, 1, 1, 0.95f) : QColor::fromRgbF(0, 0, 0, 0.92f);
}

}  // namespace tando::app
