#pragma once
// A borderless button that shows only a symbol glyph in the lettering
// colour; dimmed while disabled, a little brighter while pressed.
//
// Threads: main thread only.

#include "ui/controls/Symbol.h"

#include <QAbstractButton>

namespace ovelith {

class SymbolButton : public QAbstractButton {
    Q_OBJECT
public:
    // `glyphSize` is the side of the glyph's square in points; `weight` as
    // for paintSymbol.
    SymbolButton(Symbol symbol, qreal glyphSize, QWidget* parent = nullptr);

    Symbol symbol() const { return symbol_; }
    void setWeight(qreal weight);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Symbol symbol_;
    qreal glyphSize_;
    qreal weight_ = 1.0;
};

} // namespace ovelith
