/*
 * Maps a fixed polyline from the unit square into a rectangle and strokes it over the whole
 * widget. The two axes scale independently, so the figure stretches with the rectangle's
 * proportions.
 */
#include "ui/controls/MixerLogo.h"

#include "ui/controls/MixerStyle.h"

#include <QPainter>

#include <span>

namespace ovelith {

QPainterPath mixerLogoPath(const QRectF& rect)
{
    static constexpr QPointF unitPoints[] = {
        {0.00, 0.65},
        {0.18, 0.65},
        {0.36, 0.10},
        {0.52, 0.90},
        {0.65, 0.35},
        {0.77, 0.70},
        {0.86, 0.45},
        {1.00, 0.45},
    };
    // In a 100 x 40 rectangle at the origin, (0.36, 0.10) becomes (36, 4). As y grows downward,
    // small values are the peaks.
    auto mapped = [&rect](QPointF u) {
        return QPointF(rect.left() + u.x() * rect.width(), rect.top() + u.y() * rect.height());
    };
    // The first point only starts the path, which is why the loop skips it.
    QPainterPath path(mapped(unitPoints[0]));
    for (const QPointF& u : std::span(unitPoints).subspan(1))
        path.lineTo(mapped(u));
    return path;
}

MixerLogo::MixerLogo(QWidget* parent) : QWidget(parent)
{
    installControlsAccessibility();
}

void MixerLogo::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(MixerStyle::lettering(), lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.drawPath(mixerLogoPath(rect()));
}

} // namespace ovelith
