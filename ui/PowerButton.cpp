/*
 * Draws a round button and accepts clicks only inside its disc. Size hint, hit test and painting
 * all derive from the diameter and the shadow's extent, so they stay aligned when either changes.
 */
#include "ui/PowerButton.h"

#include "platform/Localization.h"
#include "ui/controls/MixerStyle.h"
#include "ui/controls/Symbol.h"

#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>

namespace ovelith {

PowerButton::PowerButton(QWidget* parent) : QAbstractButton(parent)
{
    setAccessibleName(QString::fromStdString(localized("Mixer")));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void PowerButton::setStateText(const QString& text)
{
    setAccessibleDescription(text);
}

QSize PowerButton::sizeHint() const
{
    const auto margins = shadow.extent().toMargins();
    return QSize(int(diameter) + margins.left() + margins.right(), int(diameter) + margins.top() + margins.bottom());
}

QRectF PowerButton::circleRect() const
{
    const auto margins = shadow.extent();
    return QRectF(margins.left(), margins.top(), diameter, diameter);
}

bool PowerButton::hitButton(const QPoint& position) const
{
    const auto circle = circleRect();
    const auto offset = QPointF(position) - circle.center();
    // Compares squared distances, with 48 * 48 / 4 = 576 as the limit: 24 pixels straight right of
    // the centre still hits, 17 right and 17 down (578) misses.
    return QPointF::dotProduct(offset, offset) <= diameter * diameter / 4;
}

void PowerButton::focusInEvent(QFocusEvent* event)
{
    // Set before the base handler, which requests the repaint. Any other reason, such as a click
    // or the window becoming active, clears the flag.
    keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void PowerButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto circle = circleRect();
    QPainterPath disc;
    disc.addEllipse(circle);
    shadow.paint(painter, disc, QColor::fromRgbF(0, 0, 0, 0.7f));

    QLinearGradient silver = MixerStyle::silver();
    // Stretches the gradient's 0 to 1 range over the disc's bounding box.
    silver.setCoordinateMode(QGradient::ObjectBoundingMode);
    painter.fillPath(disc, silver);
    if (isDown())
        painter.fillPath(disc, QColor::fromRgbF(0, 0, 0, 0.12f));
    painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.8f), 2));
    // The 2-pixel pen is centred on its path, so moving the path in by 1 keeps the rim inside the
    // disc.
    painter.drawEllipse(circle.adjusted(1, 1, -1, -1));

    // The glyph at the size of a 22 pt symbol.
    const QRectF glyph(circle.center() - QPointF(11, 11), QSizeF(22, 22));
    paintSymbol(painter, Symbol::Power, glyph, QColor::fromRgbF(0, 0, 0, 0.85f), 1.15);

    if (hasFocus() && keyboardFocus) {
        painter.setPen(QPen(MixerStyle::orange(), 1.5));
        painter.setBrush(Qt::NoBrush);
        // The ring lies outside the disc, in the margin kept for the shadow.
        painter.drawEllipse(circle.adjusted(-2, -2, 2, 2));
    }
}

} // namespace ovelith
