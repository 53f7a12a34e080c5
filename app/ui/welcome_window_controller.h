#pragma once

#include <QObject>
#include <QPointer>

#include "ui/menu_bar_icon_appearance.h"
#include "ui/welcome_window.h"

class QWidget;

namespace tando::app {

class SettingsStore;

// Owns the one welcome window of the process: created on the first show(), kept when closed
// and brought back by every later show(). "OK" records that the welcome was completed, so
// start-up no longer presents it.
class WelcomeWindowController final : public QObject, public WelcomeWindow {
    Q_OBJECT

  public:
    explicit WelcomeWindowController(SettingsStore& settings, QObject* parent = nullptr);
    ~WelcomeWindowController() override;

    void presentIfNeeded() override;
    void show() override;

    void setAppearance(MenuBarIconAppearance appearance);
    // The window, once show() has created it.
    QWidget* window() const { return window_; }

  private:
    void complete();

    SettingsStore& settings_;
    MenuBarIconAppearance appearance_;
    QPointer<QWidget> window_;
};

}  // namespace tando::app
