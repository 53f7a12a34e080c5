#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

namespace tando::app {

// Our own glyphs, kept as SVG files under ui/glyphs/ and named after the symbols they stand for
// ("camera.fill", "gearshape", ...). Each is rendered at the size it is drawn, in one colour.
namespace glyph {

// Paints the glyph scaled into target (keeping its aspect ratio, centred), tinted with color.
// Renders at the painter's device-pixel ratio, so it stays sharp on every scale.
void paint(QPainter& painter, const QString& name, const QRectF& target, const QColor& color);

// The camera glyph's canvas (20x18) and its lens centre on it, from the top-left; the status
// dot goes over the lens.
inline constexpr qreal kCameraCanvasWidth = 20.0;
inline constexpr qreal kCameraCanvasHeight = 18.0;
inline constexpr qreal kCameraLensX = 9.6;
inline constexpr qreal kCameraLensY = 10.35;
// The middle of the glyph's drawn body (viewfinder bump included), from the top-left.
inline constexpr qreal kCameraBodyCentreY = 9.275;
// The glyph's nominal size: the camera body is this wide on the canvas.
inline constexpr qreal kCameraNominalSize = 16.0;

// The rectangle in which to paint "camera.fill" at pointSize so that its lens lies at
// lensCentre.
QRectF cameraRectForLens(const QPointF& lensCentre, qreal pointSize);
// Where the lens lies when the camera body is centred on centre at pointSize.
QPointF cameraLensForCentre(const QPointF& centre, qreal pointSize);

}  // namespace glyph

}  // namespace tando::app
