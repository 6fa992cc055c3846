#pragma once
// The body shared by the gain knob and the transpose control, in a
// 144 x 132 frame: a printed scale, a black disc of 94 with its shadow, a
// silver cap of 86 with a fine white ring, the caption at the bottom and a
// white pointer rotated about the centre. Everything but the pointer and
// the focus ring is cached per pixel ratio, so turning the knob repaints a
// pixmap and a capsule.
//
// Threads: main thread only.

#include <QColor>
#include <QPixmap>
#include <QSizeF>
#include <QString>

#include <string_view>

class QPainter;

namespace ovelith {

class KnobBody {
public:
    static constexpr QSizeF frameSize{144, 132};
    // The hit area for drags and double-clicks: the circle inscribed in the frame.
    static constexpr qreal hitDiameter = 132;

    // Strokes the scale's marks for a frame with its centre at `centre`.
    using ScalePainter = void (*)(QPainter& painter, QPointF centre);

    KnobBody(ScalePainter scale, std::string_view caption);

    // Paints the frame with its top-left at the painter's origin; the pointer
    // at `pointerDegrees`, clockwise from straight up; a focus ring in
    // `focusRing` unless it is invalid.
    void paint(QPainter& painter, qreal pointerDegrees, const QColor& focusRing);

    // Whether `point`, relative to the frame's top-left, lies in the hit area.
    static bool hits(QPointF point);

    // Forgets the cached layers (for example when the caption's language changed).
    void invalidate() { cache_ = QPixmap(); }

private:
    void render(qreal dpr);

    ScalePainter scale_;
    std::string_view caption_;
    QPixmap cache_;
};

} // namespace ovelith
