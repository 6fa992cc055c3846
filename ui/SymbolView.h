#pragma once
// A symbol glyph shown as a picture (no button), in the lettering colour.
//
// Threads: main thread only.

#include "ui/controls/Symbol.h"

#include <QWidget>

namespace ovelith {

class SymbolView : public QWidget {
    Q_OBJECT
public:
    // `glyphSize`: the side of the glyph's square; `weight` as for paintSymbol.
    SymbolView(Symbol symbol, qreal glyphSize, qreal weight, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Symbol symbol;
    qreal weight;
};

} // namespace ovelith
