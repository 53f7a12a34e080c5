#pragma once

#include <QObject>
#include <QVariant>

#include "ui/menu_bar_icon_appearance.h"

namespace tando::app {

class ColorSchemeSource;

// Follows the appearance of the bar that holds the icon: the desktop's color-scheme preference,
// else the theme palette. Each report is resolved when it is made and delivered one event-loop
// turn later; a delivery equal to the current appearance changes nothing and notifies nobody.
class MenuBarAppearanceTracker final : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        tando::app::MenuBarIconAppearance appearance READ appearance NOTIFY appearanceChanged)

  public:
    explicit MenuBarAppearanceTracker(ColorSchemeSource& source, QObject* parent = nullptr);

    MenuBarIconAppearance appearance() const { return appearance_; }

  signals:
    void appearanceChanged();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void report();
    void update(MenuBarIconAppearance appearance);

    MenuBarIconAppearance appearance_;
    QVariant portalColorScheme_;
};

}  // namespace tando::app
