#include "ui/menu_bar_icon_renderer.h"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <cmath>

#include "ui/glyph.h"
#include "ui/indicator_color.h"

namespace tando::app::MenuBarIconRenderer {

namespace {

// The dot, in canvas coordinates with the origin at the bottom-left.
constexpr QRectF kDotFromBottomLeft(6.85, 4.9, 5.5, 5.5);

class StatusIconEngine final : public QIconEngine {
  public:
    StatusIconEngine(CalibrationStatus status, MenuBarIconAppearance appearance)
        : status_(std::move(status)), appearance_(appearance) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        paintCanvas(*painter, rect);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // QIcon asks with the scale the pixels are meant for, and the size in device pixels up to
    // Qt 6.7, in points from Qt 6.8 on.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode, QIcon::State, qreal scale) override {
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
        QPixmap pixmap((QSizeF(size) * scale).toSize());
#else
        QPixmap pixmap(size);
#endif
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paintCanvas(painter, QRect(QPoint(0, 0), pixmap.deviceIndependentSize().toSize()));
        return pixmap;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }

    QIconEngine* clone() const override { return new StatusIconEngine(status_, appearance_); }

    QString key() const override { return QStringLiteral("tando-status-icon"); }

  private:
    // Fits the 20x18 canvas into rect, keeping its proportions, and paints glyph and dot.
    void paintCanvas(QPainter& painter, const QRect& rect) const {
        // Whole multiples of the canvas when the slot is larger, so pixels stay on the grid
        // and the icon stays sharp; shrunk smoothly only when the slot is smaller.
        const qreal fit = std::min(rect.width() / static_cast<qreal>(kWidth),
                                   rect.height() / static_cast<qreal>(kHeight));
        const qreal scale = fit < 1 ? fit : std::floor(fit);
        if (scale <= 0) {
            return;
        }
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(rect.x() + std::floor((rect.width() - kWidth * scale) / 2),
                          rect.y() + std::floor((rect.height() - kHeight * scale) / 2));
        painter.scale(scale, scale);

        glyph::paint(painter, QStringLiteral("camera.fill"), QRectF(0, 0, kWidth, kHeight),
                     appearance_.bodyColor());

        // Flip the dot's rectangle from bottom-left to top-left coordinates.
        const QRectF dot(kDotFromBottomLeft.x(),
                         kHeight - kDotFromBottomLeft.y() - kDotFromBottomLeft.height(),
                         kDotFromBottomLeft.width(), kDotFromBottomLeft.height());
        painter.setPen(Qt::NoPen);
        painter.setBrush(indicatorNSColor(status_));
        painter.drawEllipse(dot);
        painter.restore();
    }

    CalibrationStatus status_;
    MenuBarIconAppearance appearance_;
};

}  // namespace

QIcon image(const CalibrationStatus& status, MenuBarIconAppearance appearance) {
    return QIcon(new StatusIconEngine(status, appearance));
}

}  // namespace tando::app::MenuBarIconRenderer
