/*
 * Paints a title on the left and a pill-shaped track with a round knob on the right. Control runs
 * in a loop through the owner: a click emits a request, the owner decides and calls setOn, and
 * only that changes the drawing and notifies assistive technology.
 */
#include "ui/toggle_switch.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "ui/theme.h"

namespace tando::app {

namespace {

constexpr qreal kTrackWidth = 28;
constexpr qreal kTrackHeight = 16;
constexpr qreal kKnobInset = 1.5;
// Around the track for the focus ring and a gap inside it.
constexpr qreal kRingRoom = 3;

}  // namespace

ToggleSwitch::ToggleSwitch(const QString& text, QWidget* parent) : PanelButton(text, parent) {
    setFont(theme::systemFont(12));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(text);
    // on_ stays as it is here, so two clicks before the owner answers both ask for the same value.
    connect(this, &QAbstractButton::clicked, this, [this] { emit toggleRequested(!on_); });
}

void ToggleSwitch::setOn(bool on) {
    // Setting the value already shown neither repaints nor notifies. No request is emitted either,
    // so an owner can call this from its toggleRequested handler without a loop.
    if (on_ != on) {
        on_ = on;
        update();
        QAccessible::State changed;
        // Marks which state bit changed, not its new value, so it is true when switching off as
        // well.
        changed.checked = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
}

QSize ToggleSwitch::sizeHint() const {
    const QFontMetricsF metrics(font());
    // The 12 is the gap between title and track, and paintEvent subtracts the same sum from the
    // title's width. The height is at least 16 + 2 * 3 = 22, enough for the ring.
    return {static_cast<int>(
                std::ceil(metrics.horizontalAdvance(title()) + 12 + kTrackWidth + kRingRoom)),
            static_cast<int>(std::ceil(std::max(metrics.height(), kTrackHeight + 2 * kRingRoom)))};
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    const Palette& palette = theme::paletteOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font());
    painter.setPen(palette.primaryLabel);
    painter.drawText(QRectF(rect()).adjusted(0, 0, -kTrackWidth - 12 - kRingRoom, 0),
                     Qt::AlignLeft | Qt::AlignVCenter, title());

    // In a widget 200 wide the track runs from 168.5 to 196.5, and the ring around it ends at
    // 199.5, just inside the edge.
    const QRectF track(width() - kTrackWidth - kRingRoom - 0.5, (height() - kTrackHeight) / 2,
                       kTrackWidth, kTrackHeight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(on_ ? palette.switchOn
                         : withOpacity(palette.primaryLabel, isDown() ? 0.22 : 0.15));
    painter.drawRoundedRect(track, kTrackHeight / 2, kTrackHeight / 2);
    const qreal knob = kTrackHeight - 2 * kKnobInset;
    // The knob is 16 - 3 = 13 wide, so it travels 12: with the track at 168.5 it starts at 170
    // when off and at 182 when on.
    const qreal knobX = on_ ? track.right() - kKnobInset - knob : track.left() + kKnobInset;
    painter.setBrush(palette.switchKnob);
    painter.setPen(QPen(palette.separator, 0.5));
    painter.drawEllipse(QRectF(knobX, track.top() + kKnobInset, knob, knob));
    const QRectF ring = track.adjusted(-kRingRoom, -kRingRoom, kRingRoom, kRingRoom);
    paintFocusRing(painter, ring, ring.height() / 2);
}

}  // namespace tando::app
