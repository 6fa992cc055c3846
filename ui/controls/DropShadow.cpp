/*
 * Paints a shape's shadow from a blurred image held in QPixmapCache. paint builds a key and, on a
 * miss, has render draw the shape as an alpha mask and blurredTint blur and colour it. margin sets
 * the room around the shape in the image, and paint subtracts the same margin when placing it, so
 * both must use one value. The offset is applied at painting and is not part of the image.
 */
#include "ui/controls/DropShadow.h"
#include "ui/controls/PixelRatio.h"

#include <QImage>
#include <QMarginsF>
#include <QPainter>
#include <QPixmapCache>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ovelith {
namespace {

// Separable Gaussian blur of an 8-bit alpha image into premultiplied
// `colour`. Both passes walk rows, so the loops stay in cache and vectorise.
QImage blurredTint(const QImage& alpha, qreal sigma, QRgb colour)
{
    const int w = alpha.width();
    const int h = alpha.height();
    // Three standard deviations each way: a sigma of 4 gives a radius of 12 and 25 weights.
    const int radius = std::max(1, int(std::ceil(3 * sigma)));
    std::vector<float> kernel(2 * radius + 1);
    float sum = 0;
    // With a sigma of 0 the centre alone has weight 1, which copies the mask unchanged and avoids
    // dividing by zero.
    for (int i = -radius; i <= radius; ++i)
        sum += kernel[i + radius] = sigma > 0 ? float(std::exp(-(i * i) / (2 * sigma * sigma))) : (i == 0);
    // Weights that add up to 1 keep the inside of a large shape at full strength.
    for (float& k : kernel)
        k /= sum;

    std::vector<float> across(std::size_t(w) * h, 0.0f);
    for (int y = 0; y < h; ++y) {
        const uchar* in = alpha.constScanLine(y);
        float* out = &across[std::size_t(y) * w];
        for (int i = -radius; i <= radius; ++i) {
            const float k = kernel[i + radius];
            // These limits keep x + i inside the row, so samples beyond the edge count as
            // transparent. With w = 10 and i = 3, x runs from 0 to 6; an offset wider than the
            // image gives an empty loop.
            const int from = std::max(0, -i);
            const int to = std::min(w, w - i);
            for (int x = from; x < to; ++x)
                out[x] += k * in[x + i];
        }
    }

    QImage tinted(w, h, QImage::Format_ARGB32_Premultiplied);
    std::vector<float> down(w);
    const float a = qAlpha(colour) / 255.0f;
    // The channels are multiplied by the colour's alpha here and by the coverage below, as the
    // premultiplied format requires. Red 255 at alpha 128 gives r = 128, and half coverage then
    // stores 64 for both red and alpha.
    const float r = qRed(colour) * a, g = qGreen(colour) * a, b = qBlue(colour) * a;
    for (int y = 0; y < h; ++y) {
        std::fill(down.begin(), down.end(), 0.0f);
        // Clipped so that y + i stays a valid row.
        for (int i = std::max(-radius, -y); i <= std::min(radius, h - 1 - y); ++i) {
            const float k = kernel[i + radius];
            const float* in = &across[std::size_t(y + i) * w];
            for (int x = 0; x < w; ++x)
                down[x] += k * in[x];
        }
        auto* out = reinterpret_cast<QRgb*>(tinted.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const float c = down[x] / 255.0f;
            out[x] = qRgba(int(r * c + 0.5f), int(g * c + 0.5f), int(b * c + 0.5f), int(a * 255 * c + 0.5f));
        }
    }
    return tinted;
}

} // namespace

DropShadow::DropShadow(qreal blurRadius, QPointF offset) : blurRadius_(blurRadius), offset_(offset)
{
    // The id goes into the cache key, so shadows constructed separately with different blur radii
    // do not pick up each other's images.
    static quint64 nextId = 0;
    id_ = nextId++;
}

QMarginsF DropShadow::extent() const
{
    // An offset lengthens one side and shortens the opposite one, down to 0 at least. A blur
    // radius of 10 with offset (0, 3) gives 7 above, 13 below and 10 at the sides.
    auto reach = [this](qreal shift) { return std::max(0.0, std::ceil(blurRadius_ + shift)); };
    return QMarginsF(reach(-offset_.x()), reach(-offset_.y()), reach(offset_.x()), reach(offset_.y()));
}

qreal DropShadow::margin() const
{
    // Three standard deviations of room on every side hold the whole blur.
    return std::ceil(1.5 * blurRadius_) + 1;
}

QPixmap DropShadow::render(const QPainterPath& shape, const QColor& colour, qreal dpr) const
{
    const QRectF bounds = shape.boundingRect();
    const qreal m = margin();
    const QSize pixels = ((bounds.size() + QSizeF(2 * m, 2 * m)) * dpr).toSize() + QSize(1, 1);
    QImage alpha(pixels, QImage::Format_Alpha8);
    alpha.fill(0);
    {
        // The inner block ends the painter before the blur reads the image.
        QPainter p(&alpha);
        p.setRenderHint(QPainter::Antialiasing);
        // Scaling comes first so that the translation counts in points; it moves the shape's top
        // left corner to (m, m).
        p.scale(dpr, dpr);
        p.translate(m - bounds.left(), m - bounds.top());
        p.fillPath(shape, Qt::black);
    }
    // Sigma is half the blur radius, converted to device pixels: a radius of 10 at ratio 2 gives
    // 10.
    QPixmap pixmap = QPixmap::fromImage(blurredTint(alpha, blurRadius_ / 2 * dpr, colour.rgba()));
    pixmap.setDevicePixelRatio(dpr);
    return pixmap;
}

void DropShadow::paint(QPainter& painter, const QPainterPath& shape, const QColor& colour)
{
    if (colour.alpha() == 0 || shape.isEmpty())
        return;
    const QRectF bounds = shape.boundingRect();
    const qreal dpr = targetPixelRatio(painter);
    // The key holds the shape's size but not its position, so a shape that moves reuses its image.
    const QString key = QStringLiteral("ovelith-shadow-%1-%2x%3-%4-%5")
                            .arg(id_)
                            .arg(bounds.width())
                            .arg(bounds.height())
                            .arg(colour.rgba(), 0, 16)
                            .arg(dpr);
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = render(shape, colour, dpr);
        // The local pixmap is drawn below whether or not the cache keeps it.
        QPixmapCache::insert(key, pixmap);
    }
    const qreal m = margin();
    // Stepping back by the margin puts the image's shape over the real one, and the offset then
    // shifts it. Bounds at (20, 20), a margin of 16 and offset (0, 3) draw at (4, 7).
    painter.drawPixmap(bounds.topLeft() + offset_ - QPointF(m, m), pixmap);
}

} // namespace ovelith
