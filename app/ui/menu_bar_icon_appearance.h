#pragma once

#include <QColor>
#include <QMetaType>
#include <QPalette>
#include <QVariant>

namespace tando::app {

// Whether the bar that holds the status icon is light or dark. The same choice picks the
// light or dark values of the palette everywhere else, so icon and panels always agree.
class MenuBarIconAppearance {
  public:
    enum Case { Light, Dark };

    constexpr MenuBarIconAppearance(Case value = Light) : case_(value) {}

    // From the desktop's color-scheme preference as the settings portal reports it (1 prefers
    // dark, 2 prefers light); with no preference, no portal or a value of another type, from
    // how dark the theme palette's window colour is.
    static MenuBarIconAppearance resolve(const QVariant& portalColorScheme,
                                         const QPalette& themePalette);

    constexpr Case value() const { return case_; }
    constexpr bool isDark() const { return case_ == Dark; }
    // The camera glyph's tint.
    QColor bodyColor() const;

    friend constexpr bool operator==(MenuBarIconAppearance, MenuBarIconAppearance) = default;

  private:
    Case case_;
};

}  // namespace tando::app

Q_DECLARE_METATYPE(tando::app::MenuBarIconAppearance)
