#pragma once

#include <QWidget>

class QLabel;

namespace tando::app {

class CompanionButton;
class BorderlessButton;
class ToggleSwitch;

// The settings popover of the status panel: login switch and its error note, reapply, update
// check, diagnostics, logs and the latest runner event. A popup window with an arrow pointing
// at the row that opened it; it only shows what it is given and reports what is pressed.
class SettingsPopover final : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kWidth = 310;

    explicit SettingsPopover(QWidget* parent);

    void setLoginEnabled(bool enabled);
    // A null or empty error hides the note.
    void setLoginError(const QString& error);
    void setReapplyEnabled(bool enabled);
    // Shown from the next presentAt() on, or at once while the popover is open.
    void setLatestDiagnostic(const QString& text);

    // Shows the popover with its arrow tip at the trailing edge of anchor (global
    // coordinates), on the side where the screen has room.
    void presentAt(const QRect& anchor);

  signals:
    void loginToggleRequested(bool enabled);
    void reapplyClicked();
    void checkForUpdatesClicked();
    void copyDiagnosticsClicked();
    void openLogsClicked();
    void quitRequested();
    void hidden();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    QPainterPath outline() const;
    void fitHeight();
    void showLatestDiagnostic();

    ToggleSwitch* loginSwitch_;
    QLabel* loginNote_;
    CompanionButton* reapply_;
    QLabel* latestDiagnostic_;
    QString latestDiagnosticText_;
    bool arrowOnLeft_ = true;
};

}  // namespace tando::app
