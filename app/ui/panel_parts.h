#pragma once

#include <QWidget>

#include "ui/panel_button.h"
#include "ui/theme.h"

namespace tando::app {

// A one-pixel rule in the separator colour.
class Divider final : public QWidget {
    Q_OBJECT

  public:
    explicit Divider(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// A button drawn as its text alone, without border or fill, with room around it for the focus
// ring.
class BorderlessButton final : public PanelButton {
    Q_OBJECT

  public:
    BorderlessButton(const QString& text, qreal fontSize, theme::TextRole role,
                     QWidget* parent = nullptr);

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    theme::TextRole role_;
};

// Lays the first maxLines lines of text out in width, as the label will wrap them (breaking
// inside a word that is too long), and ends the last one with "…" when text goes on.
QString firstLinesOf(const QString& text, const QFont& font, qreal width, int maxLines);

}  // namespace tando::app
