/*
 * Turns key and mouse events into calls of the subclass's stepBy(), dragFrom() and resetToZero(),
 * and paints the knob through body_. A left press inside the hit circle arms drag_, moves are
 * passed on once it reports a translation, and release or double-click ends both through
 * endDrag(). The value itself is not stored here: it is read from currentValue(), and only a
 * drag's starting value is kept.
 */
#include "ui/controls/KnobControl.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace ovelith {

KnobControl::KnobControl(KnobBody::ScalePainter scale, std::string_view caption, qreal dragThreshold, QWidget* parent)
    : QWidget(parent), body_(scale, caption), drag_(dragThreshold)
{
    installControlsAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QRectF KnobControl::knobRect() const
{
    // Centred across, flush with the top: a widget 200 wide puts the left edge at (200 - 144) / 2
    // = 28.
    return {QPointF((width() - KnobBody::frameSize.width()) / 2, 0), KnobBody::frameSize};
}

void KnobControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.translate(knobRect().topLeft());
    body_.paint(painter, pointerDegrees(), hasFocus() ? palette().color(QPalette::Highlight) : QColor());
}

void KnobControl::keyPressEvent(QKeyEvent* event)
{
    // Keys that a child (the number field) left unhandled are not the knob's.
    if (hasFocus() && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
        stepBy(event->key() == Qt::Key_Up ? 1 : -1);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void KnobControl::mousePressEvent(QMouseEvent* event)
{
    // Subtracting the knob's corner turns widget coordinates into the frame coordinates hits()
    // expects.
    if (event->button() != Qt::LeftButton || !KnobBody::hits(event->position() - knobRect().topLeft())) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    drag_.press(event->position());
    event->accept();
}

void KnobControl::mouseMoveEvent(QMouseEvent* event)
{
    if (const std::optional<qreal> down = drag_.move(event->position())) {
        // Taken at the first reported move and held until endDrag(). dragFrom() gets the total
        // translation each time, so reading the value anew would add the same distance again and
        // again.
        if (!dragStart_)
            dragStart_ = currentValue();
        dragFrom(*dragStart_, *down);
    }
}

void KnobControl::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        endDrag();
}

void KnobControl::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !KnobBody::hits(event->position() - knobRect().topLeft()))
        return;
    // Qt delivers the second press of a double-click here, not to mousePressEvent(), so no new
    // drag is armed. Clearing the old one first keeps a later move from writing over the reset.
    endDrag();
    resetToZero();
}

void KnobControl::endDrag()
{
    drag_.release();
    dragStart_.reset();
}

} // namespace ovelith
