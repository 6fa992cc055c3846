/*
 * Draws one symbol, antialiased, across the whole of a fixed square widget that lets mouse events
 * through to whatever lies beneath.
 */
#include "ui/SymbolView.h"

#include "ui/controls/MixerStyle.h"

#include <QPainter>

namespace ovelith {

SymbolView::SymbolView(Symbol shown, qreal glyphSize, qreal strokeWeight, QWidget* parent)
    : QWidget(parent), symbol(shown), weight(strokeWeight)
{
    // A fractional size rounds up to whole pixels: 14.5 gives a side of 15.
    const int side = int(std::ceil(glyphSize));
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintSymbol(painter, symbol, QRectF(rect()), MixerStyle::lettering(), weight);
}

} // namespace ovelith
