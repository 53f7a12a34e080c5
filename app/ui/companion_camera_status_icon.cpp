#include "ui/companion_camera_status_icon.h"

#include <QImage>
#include <QPainter>

#include "ui/accessibility.h"
#include "ui/glyph.h"
#include "ui/theme.h"

namespace tando::app {

namespace {

constexpr qreal kCornerRadius = 13;
constexpr qreal kGlyphSize = 25;
constexpr qreal kDotDiameter = 8;

}  // namespace

CompanionCameraStatusIcon::CompanionCameraStatusIcon(QWidget* parent) : QWidget(parent) {
    setFixedSize(kSize, kSize);
    accessibility::hideDecoration(this);
}

void CompanionCameraStatusIcon::setColors(const StatusColor& backgroundAccent,
                                          const StatusColor& indicator) {
    backgroundAccent_ = backgroundAccent;
    indicator_ = indicator;
    update();
}

void CompanionCameraStatusIcon::paintEvent(QPaintEvent*) {
    const Palette& palette = theme::paletteOf(this);
    // One layer, so the translucent square and glyph blend as one picture before they reach
    // the panel.
    const qreal ratio = devicePixelRatioF();
    QImage layer(QSize(kSize, kSize) * ratio, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    {
        QPainter painter(&layer);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(palette.resolve(backgroundAccent_), 0.11));
        painter.drawRoundedRect(QRectF(0, 0, kSize, kSize), kCornerRadius, kCornerRadius);

        // The glyph's body is centred in the tile; the dot goes over its lens, a little below.
        const QPointF lens = glyph::cameraLensForCentre(QPointF(kSize, kSize) / 2, kGlyphSize);
        const QRectF centred = glyph::cameraRectForLens(lens, kGlyphSize);
        glyph::paint(painter, QStringLiteral("camera.fill"), centred,
                     withOpacity(palette.primaryLabel, 0.82));
        painter.setBrush(palette.resolve(indicator_));
        painter.drawEllipse(lens, kDotDiameter / 2, kDotDiameter / 2);
    }
    QPainter(this).drawImage(QPointF(0, 0), layer);
}

}  // namespace tando::app
