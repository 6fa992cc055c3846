/*
 * Measures a drag from a fixed press point, which press() stores, move() compares against and
 * release() clears.
 */
#include "ui/controls/KnobDrag.h"

#include <cmath>

namespace ovelith {

KnobDrag::KnobDrag(qreal threshold) : threshold_(threshold)
{
}

void KnobDrag::press(QPointF position)
{
    pressedAt_ = position;
    dragging_ = false;
}

std::optional<qreal> KnobDrag::move(QPointF position)
{
    if (!pressedAt_)
        return std::nullopt;
    const QPointF d = position - *pressedAt_;
    // Distance counts in every direction: with a threshold of 5, a move by (3, 4) begins the drag
    // and reports 4. From then on dragging_ stays set, so coming back near the press point still
    // reports.
    if (!dragging_ && std::hypot(d.x(), d.y()) >= threshold_)
        dragging_ = true;
    if (!dragging_)
        return std::nullopt;
    return d.y();
}

void KnobDrag::release()
{
    pressedAt_.reset();
    dragging_ = false;
}

} // namespace ovelith
