/*
 * Keeps the appearance as a dynamic property on a window and the text role as one on each styled
 * label, so neither needs a subclass. Painting code asks paletteOf, which walks up the parents to
 * the nearest stored appearance. Labels hold their colours in their own QPalette instead, which is
 * why setAppearance has to recolour them, while a repaint is enough for widgets that look the
 * palette up as they paint.
 */
#include "ui/theme.h"

#include <QFontDatabase>
#include <QLabel>
#include <QWidget>

namespace tando::app::theme {

namespace {

constexpr char kAppearanceProperty[] = "tandoAppearanceDark";
constexpr char kTextRoleProperty[] = "tandoTextRole";

QColor roleColor(const Palette& palette, TextRole role) {
    switch (role) {
        case TextRole::Secondary:
            return palette.secondaryLabel;
        case TextRole::Tertiary:
            return palette.tertiaryLabel;
        case TextRole::Red:
            return palette.redText;
        case TextRole::Primary:
            break;
    }
    return palette.primaryLabel;
}

void colourLabel(QLabel* label, const Palette& palette) {
    const QVariant role = label->property(kTextRoleProperty);
    // A label that never went through styleLabel has no role and keeps the palette it has.
    if (!role.isValid()) {
        return;
    }
    QPalette colours = label->palette();
    const QColor text = roleColor(palette, static_cast<TextRole>(role.toInt()));
    colours.setColor(QPalette::WindowText, text);
    colours.setColor(QPalette::Text, text);
    // Selected text keeps its role colour, so the highlight behind it is only a quarter opaque.
    colours.setColor(QPalette::Highlight, withOpacity(palette.primaryLabel, 0.25));
    colours.setColor(QPalette::HighlightedText, text);
    label->setPalette(colours);
}

}  // namespace

QFont systemFont(qreal size, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Inter where the setup installed it; otherwise whatever the desktop's sans serif is.
    font.setFamilies({QStringLiteral("Inter"), font.family()});
    font.setPixelSize(1);  // reset any point size before the fractional pixel size below
    // Converts pixels to points at 96 dots per inch: 12 pixels become 9 points. Points are used
    // because setPixelSize takes whole numbers only, and sizes such as 12.5 occur.
    font.setPointSizeF(size * 72.0 / 96.0);
    font.setWeight(weight);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QFont monospacedFont(qreal size) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(size * 72.0 / 96.0);
    return font;
}

void styleLabel(QLabel* label, const QFont& font, TextRole role) {
    label->setFont(font);
    label->setProperty(kTextRoleProperty, static_cast<int>(role));
    // A label styled before its window has an appearance gets the light colours here; the stored
    // role lets setAppearance correct them later.
    colourLabel(label, paletteOf(label));
}

MenuBarIconAppearance appearanceOf(const QWidget* widget) {
    // The search starts at the widget itself and the nearest stored value wins. A null widget, or
    // a chain without a value, counts as light.
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        const QVariant dark = w->property(kAppearanceProperty);
        if (dark.isValid()) {
            return dark.toBool() ? MenuBarIconAppearance::Dark : MenuBarIconAppearance::Light;
        }
    }
    return MenuBarIconAppearance::Light;
}

const Palette& paletteOf(const QWidget* widget) {
    return Palette::of(appearanceOf(widget));
}

void setAppearance(QWidget* window, MenuBarIconAppearance appearance) {
    // Stored as well as applied, since the repaints requested below run later and read it through
    // appearanceOf.
    window->setProperty(kAppearanceProperty, appearance.isDark());
    const Palette& palette = Palette::of(appearance);
    // findChildren searches recursively, so labels nested in inner boxes are reached too.
    for (QLabel* label : window->findChildren<QLabel*>()) {
        colourLabel(label, palette);
    }
    for (QWidget* child : window->findChildren<QWidget*>()) {
        child->update();
    }
    window->update();
}

}  // namespace tando::app::theme
