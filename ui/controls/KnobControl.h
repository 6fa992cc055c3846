#pragma once
// What the gain knob and the transpose control share: the knob body at the
// top, centred, with keyboard focus, Up/Down keys, a vertical drag measured
// from the value where it began, and double-click. The subclass says how a
// step, a drag and the reset change its value; each one goes through its
// own writing rule.
//
// Threads: main thread only.

#include "ui/controls/ControlsAccessibility.h"
#include "ui/controls/KnobBody.h"
#include "ui/controls/KnobDrag.h"

#include <QWidget>

#include <optional>
#include <string_view>

namespace ovelith {

class KnobControl : public QWidget, public AdjustableControl {
    Q_OBJECT
public:
    // The knob's frame in widget coordinates.
    QRectF knobRect() const;

    double accessibleValue() const final { return currentValue(); }
    void accessibleStep(int direction) final { stepBy(direction); }

protected:
    KnobControl(KnobBody::ScalePainter scale, std::string_view caption, qreal dragThreshold, QWidget* parent);

    virtual double currentValue() const = 0;
    virtual qreal pointerDegrees() const = 0;
    // One step up (+1) or down (-1): the arrow keys and the accessibility actions.
    virtual void stepBy(int direction) = 0;
    // A drag that began at `start` has moved `down` points (negative upward).
    virtual void dragFrom(double start, qreal down) = 0;
    // Double-click.
    virtual void resetToZero() = 0;

    // Forgets the knob's cached caption (after a language change).
    void invalidateKnob() { body_.invalidate(); }

    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void endDrag();

    KnobBody body_;
    KnobDrag drag_;
    std::optional<double> dragStart_;
};

} // namespace ovelith
