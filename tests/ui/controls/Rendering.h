#pragma once
// Reading the controls' geometry back from their pixels.

#include <QColor>
#include <QImage>
#include <QPointF>

#include <functional>
#include <optional>

class QWidget;

namespace ovelith::test {

// `widget` (laid out at its current size) rendered at `scale` device pixels
// per point, over `background` (transparent by default, so only what the
// widget paints has any alpha).
QImage renderWidget(QWidget& widget, qreal scale, const QColor& background = Qt::transparent);

// The centre, in points, of the pixels of `image` that `select` picks
// (weighted by what it returns); nothing when it picks none.
std::optional<QPointF> centroid(const QImage& image, qreal scale,
    const std::function<double(QRgb pixel, QRgb reference)>& select, const QImage& reference);

// The angle of `to` seen from `from`, in degrees from the positive x axis
// toward positive y (y down).
double angleDegrees(QPointF from, QPointF to);
// The same angle measured clockwise from straight up.
double clockwiseFromUp(QPointF from, QPointF to);

// The pixel at point coordinates `at`.
QColor pixelAt(const QImage& image, qreal scale, QPointF at);

} // namespace ovelith::test
