#pragma once

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include "ui/menu_bar_item.h"

class QMenu;

namespace tando::app {

class LogSink;
class MenuBarAppearanceTracker;
class RunnerController;
class StatusMenu;

// The status icon in the desktop's tray: shows the icon for the runner's status and the bar's
// appearance, named by the status title for assistive technology, with the panel's heading and
// explanation as its tooltip. A click
// opens the panel; the context menu offers the panel and Quit for trays that only open menus.
class MenuBarStatusLabel final : public QObject, public MenuBarItem {
    Q_OBJECT

  public:
    MenuBarStatusLabel(StatusMenu& menu, MenuBarAppearanceTracker& appearance, LogSink& log,
                       QObject* parent = nullptr);
    ~MenuBarStatusLabel() override;

    void show(RunnerController& runner) override;

    const QSystemTrayIcon& trayIcon() const { return tray_; }
    QString accessibleName() const { return accessibleName_; }

  signals:
    void quitChosen();

  private:
    void render();
    void nameTrayWindow();
    void handleActivated(QSystemTrayIcon::ActivationReason reason);

    StatusMenu& menu_;
    MenuBarAppearanceTracker& appearance_;
    LogSink& log_;
    QPointer<RunnerController> runner_;
    QSystemTrayIcon tray_;
    std::unique_ptr<QMenu> contextMenu_;
    QString accessibleName_;
};

}  // namespace tando::app
