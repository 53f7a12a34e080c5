#pragma once

#include <QWidget>

namespace tando::app {

// One of our glyphs, centred in a fixed box, in the primary label colour.
class GlyphView final : public QWidget {
    Q_OBJECT

  public:
    GlyphView(const QString& glyph, qreal pointSize, int boxSize, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString glyph_;
    qreal pointSize_;
};

}  // namespace tando::app
