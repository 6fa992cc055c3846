/*
 * Paints a metal plate and its shadow into a pixmap and blits that in paintEvent(). The shadow
 * also drives the geometry: shadowMargins() gives the contents margins set in the constructor and
 * the inset of plateRect(), so a child layout and the painted plate line up. paintEvent() calls
 * renderCache() when the pixmap is null or differs from the widget in size or pixel ratio.
 */
#include "ui/controls/MetalPanel.h"
#include "ui/controls/PixelRatio.h"

#include "ui/controls/ControlsAccessibility.h"
#include "ui/controls/DropShadow.h"
#include "ui/controls/MixerStyle.h"

#include <QPainter>
#include <QPainterPath>

namespace ovelith {
namespace {

QColor whiteLevel(qreal level, qreal opacity = 1.0)
{
    return QColor::fromRgbF(float(level), float(level), float(level), float(opacity));
}

DropShadow& panelShadow()
{
    // Shared by all panels. shadowMargins() reads the same object, so changing these numbers can
    // shift the layout of every panel as well as its look.
    static DropShadow shadow(2, QPointF(0, 2));
    return shadow;
}

void paintScrew(QPainter& painter, QPointF centre)
{
    const QRectF head(centre - QPointF(3, 3), QSizeF(6, 6));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.8f));
    painter.drawEllipse(head);
    QColor rim = MixerStyle::grey();
    rim.setAlphaF(0.5f);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(rim, 1));
    painter.drawEllipse(head);
    painter.setPen(QPen(MixerStyle::grey(), 1));
    // The slot: a short diagonal from lower left to upper right, well inside the head's radius of
    // 3.
    painter.drawLine(centre + QPointF(-1.5, 1.5), centre + QPointF(1.5, -1.5));
}

} // namespace

MetalPanel::MetalPanel(QWidget* parent) : QWidget(parent)
{
    installControlsAccessibility();
    setContentsMargins(shadowMargins());
}

void MetalPanel::setScrews(bool screws)
{
    if (screws == screws_)
        return;
    screws_ = screws;
    // paintEvent() compares only size and ratio, so a changed screws setting has to drop the
    // pixmap here to be seen.
    cache_ = QPixmap();
    update();
}

QMargins MetalPanel::shadowMargins()
{
    // Rounded to whole units, since a widget's contents margins are integers.
    return panelShadow().extent().toMargins();
}

QRectF MetalPanel::plateRect() const
{
    return QRectF(rect()).marginsRemoved(QMarginsF(shadowMargins()));
}

QPainterPath MetalPanel::plateShape(const QSizeF& size)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), size), cornerRadius, cornerRadius);
    return path;
}

void MetalPanel::renderCache(qreal dpr)
{
    cache_ = QPixmap(size() * dpr);
    cache_.setDevicePixelRatio(dpr);
    cache_.fill(Qt::transparent);

    const QRectF plate = plateRect();
    // The pixmap is already transparent at this point, so a panel no larger than its margins in
    // either direction simply shows nothing.
    if (plate.isEmpty())
        return;
    const qreal w = plate.width();
    const qreal h = plate.height();
    const QPainterPath shape = plateShape(plate.size());

    QPainter painter(&cache_);
    painter.setRenderHint(QPainter::Antialiasing);
    // plateShape() starts at the origin, so the plate's top-left becomes the origin for everything
    // below.
    painter.translate(plate.topLeft());

    // Painted before the plate, whose opaque fill then hides the part of the shadow beneath it.
    panelShadow().paint(painter, shape, QColor::fromRgbF(0, 0, 0, 0.7f));

    QLinearGradient base(0, 0, 0, h);
    base.setColorAt(0, whiteLevel(0.20));
    base.setColorAt(1, whiteLevel(0.12));
    painter.fillPath(shape, base);

    painter.save();
    // Keeps the brush lines out of the rounded corners; the restore() further down lifts the clip
    // again before the border is drawn.
    painter.setClipPath(shape);
    if (h > 1) {
        // Each line is a 0.5 high band: filled as a rectangle, which is
        // the same coverage as a stroke and far cheaper to rasterise.
        const QColor line = whiteLevel(1.0, 0.022);
        // One line every 3 units, starting at 1 and stopping short of the bottom edge: a plate 10
        // high gets lines at 1, 4 and 7.
        for (qreal y = 1; y < h; y += 3)
            painter.fillRect(QRectF(0, y - 0.25, w, 0.5), line);
    }
    if (screws_) {
        // Each centre lies 9 from its two nearest edges: on a 200 x 60 plate that is (9, 9), (9,
        // 51), (191, 9) and (191, 51).
        for (const QPointF centre : {QPointF(screwInset, screwInset), QPointF(screwInset, h - screwInset),
                 QPointF(w - screwInset, screwInset), QPointF(w - screwInset, h - screwInset)})
            paintScrew(painter, centre);
    }
    painter.restore();

    // Drawn inside the outline so the one-point line stays crisp on the plate.
    painter.setPen(QPen(whiteLevel(1.0, 0.16), 1));
    painter.setBrush(Qt::NoBrush);
    // The radius shrinks with the inset, 7 - 0.5 = 6.5, so the outer edge of the stroke follows
    // the plate's own curve.
    painter.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), cornerRadius - 0.5, cornerRadius - 0.5);
}

void MetalPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const qreal dpr = targetPixelRatio(painter);
    if (cache_.isNull() || cache_.deviceIndependentSize() != QSizeF(size()) || cache_.devicePixelRatioF() != dpr)
        renderCache(dpr);
    painter.drawPixmap(0, 0, cache_);
}

} // namespace ovelith
