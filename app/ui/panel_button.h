#pragma once

#include <QAbstractButton>

class QPainter;

namespace tando::app {

// The base of the buttons the panel, the popover and the welcome window draw themselves. The
// keyboard works them as menu items: Return, Enter and Space activate the focused one, and it
// shows a ring in the palette's focus colour while it has the focus. The title is shown as
// given: an ampersand in it is text, never a mnemonic.
class PanelButton : public QAbstractButton {
    Q_OBJECT

  public:
    explicit PanelButton(const QString& title, QWidget* parent = nullptr);

    QString title() const { return title_; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Draws the focus ring inside shape's edge while the button has the focus.
    void paintFocusRing(QPainter& painter, const QRectF& shape, qreal radius) const;

    // The room the ring takes inside the button's edge.
    static constexpr qreal kFocusRingWidth = 2;

  private:
    QString title_;
};

}  // namespace tando::app
