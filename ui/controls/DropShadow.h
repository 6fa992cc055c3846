#pragma once
// A soft shadow (or glow) under a shape, drawn from a pre-blurred image
// instead of a graphics effect: the blur runs once per shape size, colour
// and device pixel ratio, and every later paint is one pixmap blit.
//
// The blur is a Gaussian whose standard deviation is half the blur radius,
// so the shadow fades out about one blur radius beyond the shape.
//
// Threads: main thread only.

#include <QColor>
#include <QPainterPath>
#include <QPixmap>
#include <QPointF>
#include <QtGlobal>

class QPainter;

namespace ovelith {

class DropShadow {
public:
    DropShadow(qreal blurRadius, QPointF offset);

    // How far the shadow reaches beyond the shape on each side, rounded up to
    // whole points: the room a widget leaves around what casts it.
    QMarginsF extent() const;

    // Paints the shadow of `shape` (painter coordinates) in `colour`. Images
    // are kept in the application's pixmap cache per shadow object, shape
    // size, colour and pixel ratio: one object serves shapes that depend on
    // their size only.
    void paint(QPainter& painter, const QPainterPath& shape, const QColor& colour);

private:
    QPixmap render(const QPainterPath& shape, const QColor& colour, qreal dpr) const;
    qreal margin() const;

    qreal blurRadius_;
    QPointF offset_;
    quint64 id_;
};

} // namespace ovelith
