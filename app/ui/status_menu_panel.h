#pragma once

#include <QPointer>
#include <QWidget>

#include "ui/menu_bar_icon_appearance.h"
#include "ui/status_menu.h"

class QLabel;

namespace tando::app {

class Bundle;
class CompanionCameraStatusIcon;
class SettingsPopover;
class WelcomeWindow;

// The status panel: a 330-point card that explains the status in plain words, two rows (the
// setup guide and the settings popover) and a footer with the version and Quit. It shows the
// controllers' published state and calls their operations; it keeps only whether the popover
// is open.
class StatusMenuPanel final : public QWidget, public StatusMenu {
    Q_OBJECT
    Q_PROPERTY(
        bool showsTechnicalDetails READ showsTechnicalDetails NOTIFY showsTechnicalDetailsChanged)

  public:
    static constexpr int kWidth = 330;

    enum class Presentation {
        // A frameless popup placed next to the status item; a click elsewhere hides it.
        PopupAtStatusItem,
        // A titled, closable window that the window manager places and decorates, for
        // desktops where a client cannot place its windows.
        OrdinaryWindow,
    };
    Q_ENUM(Presentation)

    StatusMenuPanel(const Bundle& bundle, WelcomeWindow& welcome,
                    Presentation presentation = Presentation::PopupAtStatusItem,
                    QWidget* parent = nullptr);

    void attach(RunnerController& runner, LaunchAtLoginController& launchAtLogin,
                UpdaterController& updater) override;
    void toggle(const QRect& iconGeometry) override;

    void setAppearance(MenuBarIconAppearance appearance);

    bool showsTechnicalDetails() const { return showsTechnicalDetails_; }
    void setShowsTechnicalDetails(bool shows);
    SettingsPopover& popover() { return *popover_; }
    // Asks the runner to stop, without waiting for it, and the application to end.
    void quit();

  signals:
    void showsTechnicalDetailsChanged();
    // Quit was chosen and the runner was asked to stop; the application should end now.
    void terminateRequested();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void refreshStatus();
    void refreshLogin();
    void fitHeight();
    void placeNextTo(const QRect& iconGeometry);

    const Presentation presentation_;
    QPointer<RunnerController> runner_;
    QPointer<LaunchAtLoginController> launchAtLogin_;
    QPointer<UpdaterController> updater_;

    CompanionCameraStatusIcon* statusIcon_;
    QLabel* heading_;
    QLabel* explanation_;
    QWidget* firstRow_;
    QWidget* settingsRow_;
    SettingsPopover* popover_;
    bool showsTechnicalDetails_ = false;
};

}  // namespace tando::app
