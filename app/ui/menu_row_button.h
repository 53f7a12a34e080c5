#pragma once

#include "ui/panel_button.h"

namespace tando::app {

// How a full-width row of the status panel draws itself: a glyph and a title on a faint
// rounded background that darkens while pressed, optionally a trailing chevron.
struct MenuRowButtonStyle {
    static QFont font();
    static constexpr qreal kHorizontalInset = 10;
    static constexpr qreal kVerticalInset = 8;
    static constexpr qreal kCornerRadius = 9;
};

class MenuRowButton final : public PanelButton {
    Q_OBJECT

  public:
    MenuRowButton(const QString& glyph, const QString& text, bool showsChevron,
                  QWidget* parent = nullptr);

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString glyph_;
    bool showsChevron_;
};

}  // namespace tando::app
