#pragma once

#include "ui/menu_bar_item.h"
#include "ui/status_menu.h"
#include "ui/welcome_window.h"

// Stand-ins for the parts that come later. Each keeps the start-up order intact and does the
// least that lets the application run; the real part replaces it in main().

namespace tando::app {

// Writes every status change to standard output, in place of the menu-bar icon.
class TerminalStatusItem final : public MenuBarItem {
  public:
    void show(RunnerController& runner) override;
};

// No panel yet.
class PassThroughStatusMenu final : public StatusMenu {
  public:
    void attach(RunnerController&, LaunchAtLoginController&, UpdaterController&) override {}
};

// No welcome window yet.
class PassThroughWelcomeWindow final : public WelcomeWindow {
  public:
    void presentIfNeeded() override {}
};

}  // namespace tando::app
