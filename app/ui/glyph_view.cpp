/*
 * Shows one glyph in the middle of a fixed square widget that is left out of the accessible tree.
 * The colour is looked up on each paint, so a repaint picks up the current palette.
 */
#include "ui/glyph_view.h"

#include <QPainter>

#include "ui/accessibility.h"
#include "ui/glyph.h"
#include "ui/theme.h"

namespace tando::app {

GlyphView::GlyphView(const QString& glyph, qreal pointSize, int boxSize, QWidget* parent)
    : QWidget(parent), glyph_(glyph), pointSize_(pointSize) {
    setFixedSize(boxSize, boxSize);
    accessibility::hideDecoration(this);
}

void GlyphView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    glyph::paint(
        painter, glyph_,
        QRectF(centre.x() - pointSize_ / 2, centre.y() - pointSize_ / 2, pointSize_, pointSize_),
        theme::paletteOf(this).primaryLabel);
}

}  // namespace tando::app
