/*
 * Measures and draws a bordered text button from one small table of metrics chosen by the style's
 * size. The sizing and painting methods look up the same table and font, so the measured size
 * matches what is drawn. CompanionButton adds widget state to that: it passes its title, enabled
 * and pressed flags and current palette to the style on each paint.
 */
#include "ui/companion_button.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "ui/theme.h"

namespace tando::app {

namespace {

struct Metrics {
    qreal fontSize;
    qreal minimumWidth;
    qreal horizontalInset;
    qreal verticalInset;
    qreal cornerRadius;
};

Metrics metricsFor(CompanionButtonStyle::Size size) {
    return size == CompanionButtonStyle::Size::Regular ? Metrics{13, 86, 12, 8, 8}
                                                       : Metrics{11.5, 0, 10, 6, 7};
}

}  // namespace

QFont CompanionButtonStyle::font() const {
    return theme::systemFont(metricsFor(size).fontSize, QFont::Medium);
}

qreal CompanionButtonStyle::cornerRadius() const {
    return metricsFor(size).cornerRadius;
}

QSize CompanionButtonStyle::sizeFor(const QString& text) const {
    const Metrics metrics = metricsFor(size);
    const QFontMetricsF fontMetrics(font());
    // The minimum applies to the text before the insets are added. A Regular label 50 wide gives
    // max(86, 50) + 2 * 12 = 110, while Compact has no minimum and gives 50 + 20 = 70.
    const qreal width = std::max(metrics.minimumWidth, fontMetrics.horizontalAdvance(text)) +
                        2 * metrics.horizontalInset;
    const qreal height = fontMetrics.height() + 2 * metrics.verticalInset;
    // Rounded up, since truncating a fractional text width could clip the label.
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

void CompanionButtonStyle::paint(QPainter& painter, const QRectF& rect, const QString& text,
                                 bool isEnabled, bool isPressed, const Palette& palette) const {
    const Metrics metrics = metricsFor(size);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half the pen's width so the 1-wide border stays inside rect.
    const QRectF shape = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(withOpacity(palette.primaryLabel, isEnabled ? 0.10 : 0.05), 1.0));
    // Pressing changes only the fill; being disabled shows only in the border and the label.
    painter.setBrush(withOpacity(palette.primaryLabel, isPressed ? 0.11 : 0.055));
    painter.drawRoundedRect(shape, metrics.cornerRadius, metrics.cornerRadius);
    painter.setFont(font());
    painter.setPen(withOpacity(palette.primaryLabel, isEnabled ? 0.90 : 0.38));
    painter.drawText(rect, Qt::AlignCenter, text);
    painter.restore();
}

CompanionButton::CompanionButton(const QString& text, CompanionButtonStyle::Size size,
                                 QWidget* parent)
    : PanelButton(text, parent), style_{size} {
    setFont(style_.font());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize CompanionButton::sizeHint() const {
    return style_.sizeFor(title());
}

void CompanionButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    style_.paint(painter, rect(), title(), isEnabled(), isDown(), theme::paletteOf(this));
    // Drawn last, over the button, with the same corner radius so the ring follows its outline.
    paintFocusRing(painter, QRectF(rect()), style_.cornerRadius());
}

}  // namespace tando::app
