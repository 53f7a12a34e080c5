/*
 * Draws a clickable row made of a rounded fill, a glyph, a title and an optional chevron. The size
 * hint and the painting are worked out separately from the same constants, so a change to the
 * horizontal parts in one has to be matched in the other. Clicks, keyboard activation, the title
 * and the focus ring come from PanelButton, and the colours are looked up at each paint, so a
 * palette change needs no more than a repaint.
 */
#include "ui/menu_row_button.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "ui/glyph.h"
#include "ui/theme.h"

namespace tando::app {

namespace {

constexpr qreal kGlyphSize = 15;
constexpr qreal kGlyphGap = 8;
constexpr qreal kChevronSize = 9;

}  // namespace

QFont MenuRowButtonStyle::font() {
    return theme::systemFont(12.5, QFont::Medium);
}

MenuRowButton::MenuRowButton(const QString& glyph, const QString& text, bool showsChevron,
                             QWidget* parent)
    : PanelButton(text, parent), glyph_(glyph), showsChevron_(showsChevron) {
    setFont(MenuRowButtonStyle::font());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Adds up the parts that paintEvent places side by side. A title 100 wide with a chevron gives 15
// + 8 + 100 + 8 + 9 + 20 = 160. The height is that of the taller of text and glyph plus 16, so it
// is never below 31. Rounding up keeps a fractional text width from being cut.
QSize MenuRowButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    const qreal height = std::max(metrics.height(), kGlyphSize);
    const qreal width = kGlyphSize + kGlyphGap + metrics.horizontalAdvance(title()) +
                        (showsChevron_ ? kGlyphGap + kChevronSize : 0);
    return {static_cast<int>(std::ceil(width + 2 * MenuRowButtonStyle::kHorizontalInset)),
            static_cast<int>(std::ceil(height + 2 * MenuRowButtonStyle::kVerticalInset))};
}

void MenuRowButton::paintEvent(QPaintEvent*) {
    const Palette& palette = theme::paletteOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The opacity multiplies the label colour's own alpha, so the fill is fainter than the number
    // suggests: 0.85 * 0.045 is about 0.038 in light mode.
    painter.setBrush(withOpacity(palette.primaryLabel, isDown() ? 0.09 : 0.045));
    painter.drawRoundedRect(QRectF(rect()), MenuRowButtonStyle::kCornerRadius,
                            MenuRowButtonStyle::kCornerRadius);

    const QRectF content = QRectF(rect()).adjusted(
        MenuRowButtonStyle::kHorizontalInset, MenuRowButtonStyle::kVerticalInset,
        -MenuRowButtonStyle::kHorizontalInset, -MenuRowButtonStyle::kVerticalInset);
    // Glyph and chevron differ in size, so both are centred on this line and not aligned at the
    // top.
    const qreal middle = content.center().y();
    glyph::paint(painter, glyph_,
                 QRectF(content.left(), middle - kGlyphSize / 2, kGlyphSize, kGlyphSize),
                 palette.primaryLabel);
    if (showsChevron_) {
        glyph::paint(painter, QStringLiteral("chevron.right"),
                     QRectF(content.right() - kChevronSize, middle - kChevronSize / 2, kChevronSize,
                            kChevronSize),
                     palette.tertiaryLabel);
    }
    painter.setFont(font());
    // The fill was drawn with no pen, and text is drawn with the pen, so one has to be set before
    // drawText.
    painter.setPen(palette.primaryLabel);
    const QRectF textRect(content.left() + kGlyphSize + kGlyphGap, content.top(),
                          content.width() - kGlyphSize - kGlyphGap, content.height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, title());
    paintFocusRing(painter, QRectF(rect()), MenuRowButtonStyle::kCornerRadius);
}

}  // namespace tando::app
