#include "ui/controls/DropShadow.h"

#include <QImage>
#include <QMarginsF>
#include <QPainter>
#include <QPixmapCache>

#include <cmath>
#include <vector>

namespace ovelith {
namespace {

// Separable Gaussian blur of an 8-bit alpha image, in place.
void blurAlpha(QImage& image, qreal sigma)
{
    if (sigma <= 0)
        return;
    const int radius = int(std::ceil(3 * sigma));
    std::vector<float> kernel(2 * radius + 1);
    float sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += kernel[i + radius] = float(std::exp(-(i * i) / (2 * sigma * sigma)));
    for (float& k : kernel)
        k /= sum;

    const int w = image.width();
    const int h = image.height();
    std::vector<float> line(std::max(w, h));
    for (int y = 0; y < h; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < w; ++x) {
            float v = 0;
            for (int i = -radius; i <= radius; ++i) {
                const int xi = x + i;
                if (xi >= 0 && xi < w)
                    v += kernel[i + radius] * row[xi];
            }
            line[x] = v;
        }
        for (int x = 0; x < w; ++x)
            row[x] = uchar(std::lround(line[x]));
    }
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y) {
            float v = 0;
            for (int i = -radius; i <= radius; ++i) {
                const int yi = y + i;
                if (yi >= 0 && yi < h)
                    v += kernel[i + radius] * image.constScanLine(yi)[x];
            }
            line[y] = v;
        }
        for (int y = 0; y < h; ++y)
            image.scanLine(y)[x] = uchar(std::lround(line[y]));
    }
}

} // namespace

DropShadow::DropShadow(qreal blurRadius, QPointF offset)
    : blurRadius_(blurRadius)
    , offset_(offset)
{
    static quint64 nextId = 0;
    id_ = nextId++;
}

QMarginsF DropShadow::extent() const
{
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
        QPainter p(&alpha);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(dpr, dpr);
        p.translate(m - bounds.left(), m - bounds.top());
        p.fillPath(shape, Qt::black);
    }
    blurAlpha(alpha, blurRadius_ / 2 * dpr);

    QImage tinted(pixels, QImage::Format_ARGB32_Premultiplied);
    tinted.fill(colour);
    {
        QPainter p(&tinted);
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.drawImage(0, 0, alpha);
    }
    QPixmap pixmap = QPixmap::fromImage(std::move(tinted));
    pixmap.setDevicePixelRatio(dpr);
    return pixmap;
}

void DropShadow::paint(QPainter& painter, const QPainterPath& shape, const QColor& colour)
{
    if (colour.alpha() == 0 || shape.isEmpty())
        return;
    const QRectF bounds = shape.boundingRect();
    const qreal dpr = painter.device()->devicePixelRatioF();
    const QString key = QStringLiteral("ovelith-shadow-%1-%2x%3-%4-%5")
                            .arg(id_)
                            .arg(bounds.width())
                            .arg(bounds.height())
                            .arg(colour.rgba(), 0, 16)
                            .arg(dpr);
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = render(shape, colour, dpr);
        QPixmapCache::insert(key, pixmap);
    }
    const qreal m = margin();
    painter.drawPixmap(bounds.topLeft() + offset_ - QPointF(m, m), pixmap);
}

} // namespace ovelith
