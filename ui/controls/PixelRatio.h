#pragma once
// The device pixel ratio that a painter's strokes finally land on. Inside a
// widget's paint event the painter's device is the widget, but what it
// paints into may be finer (QWidget::render into a high-resolution image,
// a grab at another scale): cached layers are made for the real target.
//
// Threads: whichever thread owns the painter.

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>

namespace ovelith {

inline qreal targetPixelRatio(const QPainter& painter)
{
    const QPaintEngine* engine = painter.paintEngine();
    const QPaintDevice* device = engine && engine->paintDevice() ? engine->paintDevice() : painter.device();
    return device->devicePixelRatioF();
}

} // namespace ovelith
