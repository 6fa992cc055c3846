/*
 * Draws a widget into an image without needing a window, then turns its pixels back into
 * positions, angles and colours. Points and device pixels are converted by `scale`, so an image
 * must be read with the value it was rendered with. Angles are measured with y pointing down and
 * then turned to count from straight up.
 */
#include "Rendering.h"

#include <QPainter>
#include <QWidget>

#include <cmath>
#include <numbers>

namespace ovelith::test {

QImage renderWidget(QWidget& widget, qreal scale, const QColor& background)
{
    // A widget that was never shown may not have its final style and font yet.
    widget.ensurePolished();
    QImage image((QSizeF(widget.size()) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(background);
    QPainter painter(&image);
    // DrawChildren alone leaves out the window background, which would cover `background`.
    widget.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    painter.end();
    return image;
}

std::optional<QPointF> centroid(const QImage& image, const QImage& reference, qreal scale,
    const std::function<double(QPointF at, QRgb pixel, QRgb reference)>& select)
{
    double sx = 0, sy = 0, total = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QPointF at((x + 0.5) / scale, (y + 0.5) / scale);
            const double weight = select(at, image.pixel(x, y), reference.pixel(x, y));
            if (weight <= 0)
                continue;
            sx += weight * at.x();
            sy += weight * at.y();
            total += weight;
        }
    }
    if (total == 0)
        return std::nullopt;
    return QPointF(sx / total, sy / total);
}

double angleDegrees(QPointF from, QPointF to)
{
    const QPointF d = to - from;
    return std::atan2(d.y(), d.x()) * 180 / std::numbers::pi;
}

double clockwiseFromUp(QPointF from, QPointF to)
{
    // Up is -90 in angleDegrees(), so adding 90 makes it 0. Lower left is 135, becomes 225 and
    // wraps to -135.
    double a = angleDegrees(from, to) + 90;
    if (a > 180)
        a -= 360;
    return a;
}

QColor pixelAt(const QImage& image, qreal scale, QPointF at)
{
    return QColor::fromRgba(image.pixel(int(at.x() * scale), int(at.y() * scale)));
}

} // namespace ovelith::test
