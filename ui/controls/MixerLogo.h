#pragma once
// The product's logo: an open polyline that runs flat, breaks into a
// decaying wave and settles again. mixerLogoPath gives it for any
// rectangle (the window stroke it in the header; the desktop icon is drawn
// from it); MixerLogo is a widget that strokes it in whatever size it is
// given, in the lettering colour, 3 wide with round caps and joins.
// Hidden from accessibility.
//
// Threads: main thread only.

#include "ui/controls/ControlsAccessibility.h"

#include <QPainterPath>
#include <QWidget>

namespace ovelith {

// The eight-point open path mapped into `rect`.
QPainterPath mixerLogoPath(const QRectF& rect);

class MixerLogo : public QWidget, public HiddenFromAccessibility {
    Q_OBJECT
public:
    static constexpr qreal lineWidth = 3;

    explicit MixerLogo(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace ovelith
