#include "ui/controls/Symbol.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace ovelith {
namespace {

// Each glyph in a unit square (0..1 both ways, y down).
QPainterPath unitPath(Symbol symbol)
{
    QPainterPath path;
    switch (symbol) {
    case Symbol::Power:
        // A ring open at the top with a bar through the gap.
        path.arcMoveTo(QRectF(0.12, 0.16, 0.76, 0.76), 60);
        path.arcTo(QRectF(0.12, 0.16, 0.76, 0.76), 60, 300);
        path.moveTo(0.5, 0.06);
        path.lineTo(0.5, 0.5);
        break;
    case Symbol::Headphones:
        // The band over the head and two ear cups.
        path.moveTo(0.14, 0.66);
        path.lineTo(0.14, 0.5);
        path.arcTo(QRectF(0.14, 0.14, 0.72, 0.72), 180, -180);
        path.lineTo(0.86, 0.66);
        path.addRoundedRect(QRectF(0.1, 0.58, 0.16, 0.3), 0.06, 0.06);
        path.addRoundedRect(QRectF(0.74, 0.58, 0.16, 0.3), 0.06, 0.06);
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
    return path;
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
    painter.drawPath(unitPath(symbol));
    painter.restore();
}

} // namespace ovelith
