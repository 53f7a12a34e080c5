/*
 * Supplies small parts for building panels: a separator line, a text-only button and a function
 * that cuts text to a number of lines. The button reserves room for the focus ring in its size
 * hint, because the ring is painted inside the widget. The text function does its own layout pass
 * and returns the lines joined by newlines, ready to be set on a label of the same font and width.
 */
#include "ui/panel_parts.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

#include "ui/accessibility.h"

namespace tando::app {

namespace {

// Between the focus ring and the text.
constexpr qreal kRingGap = 1;

}  // namespace

Divider::Divider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    // The line carries no information, so it is kept out of what assistive technology is told.
    accessibility::hideDecoration(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), theme::paletteOf(this).separator);
}

BorderlessButton::BorderlessButton(const QString& text, qreal fontSize, theme::TextRole role,
                                   QWidget* parent)
    : PanelButton(text, parent), role_(role) {
    setFont(theme::systemFont(fontSize, QFont::Medium));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

QSize BorderlessButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    // Ring and gap take 3 pixels on each side, 6 in all. With the 2 spare pixels a text 40.3 wide
    // asks for 41 + 2 + 6 = 49.
    const int ring = 2 * static_cast<int>(kFocusRingWidth + kRingGap);
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(title()))) + 2 + ring,
            static_cast<int>(std::ceil(metrics.height())) + 2 + ring};
}

void BorderlessButton::paintEvent(QPaintEvent*) {
    const Palette& palette = theme::paletteOf(this);
    // Any role other than Secondary is drawn in the primary colour.
    QColor colour =
        role_ == theme::TextRole::Secondary ? palette.secondaryLabel : palette.primaryLabel;
    if (isDown()) {
        colour = withOpacity(colour, 0.6);
    }
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(colour);
    painter.drawText(rect(), Qt::AlignCenter, title());
    paintFocusRing(painter, QRectF(rect()), 4);
}

// With maxLines at 0 the loop does not run and the result is empty. The isEmpty() check below then
// protects lines.last().
QString firstLinesOf(const QString& text, const QFont& font, qreal width, int maxLines) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    int consumed = 0;
    while (lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        // The width decides where the line breaks, so start and length can be read only after this
        // call.
        line.setLineWidth(width);
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
        consumed = line.textStart() + line.textLength();
    }
    layout.endLayout();
    // Text is left over when the last line ends before it does. The ellipsis is appended first, so
    // it shows even when the line has room to spare; elidedText then shortens the line if the
    // addition made it too wide.
    if (consumed < text.size() && !lines.isEmpty()) {
        const QFontMetricsF metrics(font);
        lines.last() =
            metrics.elidedText(lines.last() + QStringLiteral("\u2026"), Qt::ElideRight, width);
    }
    return lines.join(u'\n');
}

}  // namespace tando::app
