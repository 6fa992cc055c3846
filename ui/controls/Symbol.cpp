#include "ui/controls/Symbol.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace ovelith {
namespace {

// Each glyph in a unit square (0..1 both ways, y down): lines to stroke and
// areas to fill.
struct Glyph {
    QPainterPath stroke;
    QPainterPath fill;
};

Glyph unitGlyph(Symbol symbol)
{
    Glyph glyph;
    QPainterPath& path = glyph.stroke;
    switch (symbol) {
    case Symbol::Power: {
        // A ring open at the top with a bar through the gap.
        const QRectF ring(0.12, 0.16, 0.76, 0.76);
        path.arcMoveTo(ring, 120);
        path.arcTo(ring, 120, 300);
        path.moveTo(0.5, 0.06);
        path.lineTo(0.5, 0.5);
        break;
    }
    case Symbol::Headphones:
        // The band over the head and two ear cups.
        path.moveTo(0.16, 0.66);
        path.lineTo(0.16, 0.5);
        path.arcTo(QRectF(0.16, 0.16, 0.68, 0.68), 180, -180);
        path.lineTo(0.84, 0.66);
        glyph.fill.addRoundedRect(QRectF(0.08, 0.56, 0.2, 0.34), 0.07, 0.07);
        glyph.fill.addRoundedRect(QRectF(0.72, 0.56, 0.2, 0.34), 0.07, 0.07);
        break;
    case Symbol::Plus:
        path.moveTo(0.5, 0.12);
        path.lineTo(0.5, 0.88);
        path.moveTo(0.12, 0.5);
        path.lineTo(0.88, 0.5);
        break;
    case Symbol::Minus:
        path.moveTo(0.12, 0.5);
        path.lineTo(0.88, 0.5);
        break;
    case Symbol::XMark:
        path.moveTo(0.18, 0.18);
        path.lineTo(0.82, 0.82);
        path.moveTo(0.82, 0.18);
        path.lineTo(0.18, 0.82);
        break;
    }
    return glyph;
}

} // namespace

void paintSymbol(QPainter& painter, Symbol symbol, const QRectF& box, const QColor& colour, qreal weight)
{
    const qreal side = std::min(box.width(), box.height());
    if (side <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
    painter.scale(side, side);
    // A regular stroke is a tenth of the glyph, never thinner than one pixel.
    QPen pen(colour, std::max(0.1 * weight, 1.0 / side), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const Glyph glyph = unitGlyph(symbol);
    painter.drawPath(glyph.stroke);
    painter.fillPath(glyph.fill, colour);
    painter.restore();
}

} // namespace ovelith
