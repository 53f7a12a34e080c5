/*
 * Gives self-drawn buttons their keyboard handling, their unaltered title and their focus ring.
 * Subclasses paint themselves and call paintFocusRing last, so that the ring lies on top.
 */
#include "ui/panel_button.h"

#include <QKeyEvent>
#include <QPainter>

#include "ui/theme.h"

namespace tando::app {

// Two forms of the title are kept: "R&D" stays so in title_, which subclasses measure and draw,
// while text() holds "R&&D". Calling setText later would leave title() as it was.
PanelButton::PanelButton(const QString& title, QWidget* parent)
    : QAbstractButton(parent), title_(title) {
    // Escaped, the ampersand is read out and drawn as itself and makes no Alt shortcut.
    setText(QString(title).replace(u'&', QStringLiteral("&&")));
    // Tab reaches the button, but a mouse click does not move the focus to it.
    setFocusPolicy(Qt::TabFocus);
}

void PanelButton::keyPressEvent(QKeyEvent* event) {
    // The keypad modifier is not in the mask, so Enter on the number pad counts as plain. Shift is
    // let through as well.
    const bool plain =
        (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0;
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && plain) {
        // A held key clicks once. Its repeats are still accepted, so they do not travel on to the
        // parent.
        if (!event->isAutoRepeat()) {
            click();
        }
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void PanelButton::paintFocusRing(QPainter& painter, const QRectF& shape, qreal radius) const {
    if (!hasFocus()) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(theme::paletteOf(this).focusRing, kFocusRingWidth));
    // A pen is centred on its path, so the path moves in by half the width, 1 pixel, to keep the
    // ring inside the shape. The radius shrinks with it, from 9 to 8, and stops at 0 for square
    // corners.
    const qreal inset = kFocusRingWidth / 2;
    painter.drawRoundedRect(shape.adjusted(inset, inset, -inset, -inset),
                            std::max<qreal>(0, radius - inset), std::max<qreal>(0, radius - inset));
    painter.restore();
}

}  // namespace tando::app
