#pragma once
// A vertical drag on a knob, as the knobs read it: it begins once the
// pointer has moved `threshold` points from where it went down, and from
// then on reports the vertical translation since the press (positive
// downward). Each value is computed from the press point, so the result
// does not depend on how many move events arrive.
//
// Threads: main thread only.

#include <QPointF>

#include <optional>

namespace ovelith {

class KnobDrag {
public:
    explicit KnobDrag(qreal threshold);

    void press(QPointF position);
    // The translation while the drag runs; nothing before it has begun or
    // when no press is under way.
    std::optional<qreal> move(QPointF position);
    // Ends the press and any drag.
    void release();

private:
    qreal threshold_;
    std::optional<QPointF> pressedAt_;
    bool dragging_ = false;
};

} // namespace ovelith
