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
// (weighted by what it returns) from each pixel's centre in points, its
// colour and the colour of the same pixel in `reference`; nothing when it
// picks none.
std::optional<QPointF> centroid(const QImage& image, const QImage& reference, qreal scale,
    const std::function<double(QPointF at, QRgb pixel, QRgb reference)>& select);

// The angle of `to` seen from `from`, in degrees from the positive x axis
// toward positive y (y down).
double angleDegrees(QPointF from, QPointF to);
// The same angle measured clockwise from straight up.
double clockwiseFromUp(QPointF from, QPointF to);

// The pixel at point coordinates `at`.
QColor pixelAt(const QImage& image, qreal scale, QPointF at);

} // namespace ovelith::test
