/*
 * Declares a button whose look lives in a plain style value, separate from the widget. The style
 * can measure and paint with any QPainter, needing no widget, and the button keeps one copy of it
 * for its size hint and its painting.
 */
#pragma once

#include "ui/panel_button.h"

#include "ui/palette.h"

namespace tando::app {

// The application's bordered button look, in a regular and a compact size.
struct CompanionButtonStyle {
    enum class Size { Regular, Compact };

    Size size = Size::Regular;

    QFont font() const;
    qreal cornerRadius() const;
    QSize sizeFor(const QString& text) const;
    void paint(QPainter& painter, const QRectF& rect, const QString& text, bool isEnabled,
               bool isPressed, const Palette& palette) const;
};

class CompanionButton final : public PanelButton {
    Q_OBJECT

  public:
    CompanionButton(const QString& text, CompanionButtonStyle::Size size,
                    QWidget* parent = nullptr);

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    CompanionButtonStyle style_;
};

}  // namespace tando::app
