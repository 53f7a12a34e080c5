/*
 * Draws SVG glyphs in a single colour and works out where the camera glyph and its lens go.
 * Painting fetches a cached renderer, fits the glyph into the target, renders it to an offscreen
 * image at device resolution, recolours that image and draws it back at logical size.
 */
#include "ui/glyph.h"

#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>
#include <map>
#include <memory>

namespace tando::app::glyph {

namespace {

QSvgRenderer& rendererFor(const QString& name) {
    // Parsed once per glyph; rendering still happens at whatever size is asked.
    static std::map<QString, std::unique_ptr<QSvgRenderer>> renderers;
    // The lookup inserts a null pointer for a new name, which the next lines fill. A file that
    // fails to load stays cached as an invalid renderer, so it is not read again.
    std::unique_ptr<QSvgRenderer>& renderer = renderers[name];
    if (!renderer) {
        renderer = std::make_unique<QSvgRenderer>(QStringLiteral(":/glyphs/%1.svg").arg(name));
    }
    return *renderer;
}

}  // namespace

void paint(QPainter& painter, const QString& name, const QRectF& target, const QColor& color) {
    QSvgRenderer& renderer = rendererFor(name);
    if (!renderer.isValid() || target.isEmpty()) {
        return;
    }
    QSizeF size = renderer.defaultSize().toSizeF();
    // A 20x18 glyph in a 40x40 target becomes 40x36 and is then placed 2 below the top.
    size.scale(target.size(), Qt::KeepAspectRatio);
    const QRectF placed(target.x() + (target.width() - size.width()) / 2,
                        target.y() + (target.height() - size.height()) / 2, size.width(),
                        size.height());

    // Tint by painting the colour through the glyph's coverage, in device pixels.
    const qreal scale = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    const QTransform& transform = painter.worldTransform();
    // The square root of the determinant is the transform's average scale: doubling both axes
    // gives 4, hence 2, and a pure rotation gives 1.
    const qreal transformScale = std::sqrt(std::abs(transform.determinant()));
    const qreal pixelScale = scale * (transformScale > 0 ? transformScale : 1.0);
    // Two spare pixels leave room for the fractional offset below and for rounding.
    const QRect pixelBox(QPoint(0, 0), (placed.size() * pixelScale).toSize() + QSize(2, 2));
    QImage coverage(pixelBox.size(), QImage::Format_ARGB32_Premultiplied);
    coverage.fill(Qt::transparent);
    {
        QPainter coveragePainter(&coverage);
        coveragePainter.setRenderHint(QPainter::Antialiasing);
        // The image starts on a whole pixel and the glyph keeps the remainder inside it: x = 3.3
        // at scale 2 is pixel 6.6, so the image goes to 6 and the glyph 0.6 into it.
        const QPointF offset(placed.x() * pixelScale - std::floor(placed.x() * pixelScale),
                             placed.y() * pixelScale - std::floor(placed.y() * pixelScale));
        renderer.render(&coveragePainter, QRectF(offset, placed.size() * pixelScale));
        // SourceIn keeps the alpha already drawn and replaces the colour.
        coveragePainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        coveragePainter.fillRect(coverage.rect(), color);
    }
    coverage.setDevicePixelRatio(pixelScale);
    const QPointF origin(std::floor(placed.x() * pixelScale) / pixelScale,
                         std::floor(placed.y() * pixelScale) / pixelScale);
    painter.drawImage(origin, coverage);
}

QRectF cameraRectForLens(const QPointF& lensCentre, qreal pointSize) {
    const qreal scale = pointSize / kCameraNominalSize;
    return {lensCentre.x() - kCameraLensX * scale, lensCentre.y() - kCameraLensY * scale,
            kCameraCanvasWidth * scale, kCameraCanvasHeight * scale};
}

QPointF cameraLensForCentre(const QPointF& centre, qreal pointSize) {
    const qreal scale = pointSize / kCameraNominalSize;
    // At size 25 the scale is 1.5625, so the lens lies 1.075 * 1.5625, about 1.68, below the
    // centre.
    return {centre.x(), centre.y() + (kCameraLensY - kCameraBodyCentreY) * scale};
}

}  // namespace tando::app::glyph
