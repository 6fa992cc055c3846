/*
 * Paints one centred glyph coloured by the button's enabled and pressed state, plus a frame while
 * focused; clicks come from QAbstractButton.
 */
#include "ui/controls/SymbolButton.h"

#include "ui/controls/MixerStyle.h"

#include <QPainter>

#include <cmath>

namespace ovelith {

SymbolButton::SymbolButton(Symbol symbol, qreal glyphSize, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), glyphSize_(glyphSize)
{
    // Reached by Tab only, so a mouse click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::ArrowCursor);
}

void SymbolButton::setWeight(qreal weight)
{
    if (weight == weight_)
        return;
    weight_ = weight;
    update();
}

QSize SymbolButton::sizeHint() const
{
    // A little room around the glyph for the focus frame.
    const int side = int(std::ceil(glyphSize_)) + 6;
    return {side, side};
}

void SymbolButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor colour = MixerStyle::lettering();
    if (!isEnabled())
        colour.setAlphaF(0.3f);
    else if (isDown())
        colour = colour.lighter(125);
    // Centred whatever the widget's size: a 12-point glyph in its hinted 18 x 18 spans 3 to 15.
    const QRectF box(QPointF(0, 0), QSizeF(glyphSize_, glyphSize_));
    paintSymbol(painter, symbol_, box.translated(QRectF(rect()).center() - box.center()), colour, weight_);
    if (hasFocus()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        // Inset by 1 so that the 1.5-wide stroke, 0.75 to either side, stays inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 3, 3);
    }
}

} // namespace ovelith
