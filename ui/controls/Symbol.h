#pragma once
// The console's own symbol glyphs (power, headphones, plus, minus, xmark),
// drawn as stroked vector paths so they look the same on every desktop and
// need no icon theme.
//
// Threads: main thread only.

#include <QColor>
#include <QRectF>

class QPainter;

namespace ovelith {

enum class Symbol { Power, Headphones, Plus, Minus, XMark };

// Strokes `symbol` centred in `box`, as large as its square fits, in `colour`
// with round caps. `weight` scales the line width: 1 is regular, about 0.6
// light and 1.5 bold.
void paintSymbol(QPainter& painter, Symbol symbol, const QRectF& box, const QColor& colour, qreal weight = 1.0);

} // namespace ovelith
