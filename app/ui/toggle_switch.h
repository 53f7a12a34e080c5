#pragma once

#include <QAbstractButton>

namespace tando::app {

// A small on/off switch with its label on the leading side. It keeps no state of its own:
// it shows what setOn() was last given, and a click only emits toggleRequested with the value
// the user asked for, so the owner decides what it shows next.
class ToggleSwitch final : public QAbstractButton {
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
