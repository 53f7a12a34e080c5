#pragma once

#include "ui/panel_button.h"

namespace tando::app {

// A small on/off switch with its label on the leading side. It keeps no state of its own:
// it shows what setOn() was last given, and a click only emits toggleRequested with the value
// the user asked for, so the owner decides what it shows next. Assistive technology sees a
// check box whose checked state is what the switch shows.
class ToggleSwitch final : public PanelButton {
    Q_OBJECT

  public:
    explicit ToggleSwitch(const QString& text, QWidget* parent = nullptr);

    bool isOn() const { return on_; }
    void setOn(bool on);

    QSize sizeHint() const override;

  signals:
    void toggleRequested(bool on);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool on_ = false;
};

}  // namespace tando::app
