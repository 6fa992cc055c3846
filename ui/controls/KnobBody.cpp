/*
 * Paints a knob in two layers. render() draws the scale, shadow, disc, cap and caption into a
 * pixmap; paint() blits it and adds the focus ring and the turned pointer. paint() calls render()
 * itself when the pixmap is null or has another pixel ratio, so a caller needs invalidate() only
 * when something inside the pixmap has changed. Coordinates are relative to the frame's top-left,
 * so the caller translates its painter first.
 */
#include "ui/controls/KnobBody.h"
#include "ui/controls/PixelRatio.h"

#include "ui/controls/DropShadow.h"
#include "ui/controls/LocalizedText.h"
#include "ui/controls/MixerStyle.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace ovelith {
namespace {

constexpr qreal discDiameter = 94;
constexpr qreal capDiameter = 86;
constexpr qreal capRingInset = 3;

QRectF circle(QPointF centre, qreal diameter)
{
    return {centre.x() - diameter / 2, centre.y() - diameter / 2, diameter, diameter};
}

// One shadow object serves every KnobBody; it is built at the first call and lives until the
// program ends.
DropShadow& discShadow()
{
    static DropShadow shadow(4, QPointF(0, 3));
    return shadow;
}

} // namespace

// The caption is held as a view and looked up again in each render(), so its characters must
// outlive the knob, as those of a string literal do.
KnobBody::KnobBody(ScalePainter scale, std::string_view caption) : scale_(scale), caption_(caption)
{
}

bool KnobBody::hits(QPointF point)
{
    const QPointF d = point - QPointF(frameSize.width() / 2, frameSize.height() / 2);
    // Comparing squares spares a root: the limit is 132 * 132 / 4 = 4356, the square of radius 66,
    // and a point exactly on the circle counts as a hit.
    return d.x() * d.x() + d.y() * d.y() <= hitDiameter * hitDiameter / 4;
}

void KnobBody::render(qreal dpr)
{
    // Device pixels: at ratio 1.5 the 144 x 132 frame takes 216 x 198. With the ratio set on the
    // pixmap, the drawing below stays in frame units.
    cache_ = QPixmap((frameSize * dpr).toSize());
    cache_.setDevicePixelRatio(dpr);
    cache_.fill(Qt::transparent);
    QPainter painter(&cache_);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(frameSize.width() / 2, frameSize.height() / 2);

    // The scale comes first, so the disc and its shadow cover any marks that reach under them.
    scale_(painter, centre);

    QPainterPath disc;
    disc.addEllipse(circle(centre, discDiameter));
    discShadow().paint(painter, disc, QColor::fromRgbF(0, 0, 0, 0.8f));
    painter.fillPath(disc, Qt::black);

    painter.setPen(Qt::NoPen);
    painter.setBrush(MixerStyle::silver());
    painter.drawEllipse(circle(centre, capDiameter));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.6f), 1));
    painter.drawEllipse(circle(centre, capDiameter - 2 * capRingInset));

    const QFont font = MixerStyle::font(10, QFont::Medium);
    const QString caption = localizedText(caption_);
    const qreal textHeight = QFontMetricsF(font).height();
    painter.setFont(font);
    painter.setPen(MixerStyle::lettering());
    painter.drawText(QRectF(0, frameSize.height() - textHeight, frameSize.width(), textHeight),
        Qt::AlignHCenter | Qt::AlignBottom, caption);
}

void KnobBody::paint(QPainter& painter, qreal pointerDegrees, const QColor& focusRing)
{
    const qreal dpr = targetPixelRatio(painter);
    if (cache_.isNull() || cache_.devicePixelRatioF() != dpr)
        render(dpr);
    painter.drawPixmap(QPointF(0, 0), cache_);

    const QPointF centre(frameSize.width() / 2, frameSize.height() / 2);
    // Both ways out below must restore, or the rotation would leak into the caller's next drawing.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (focusRing.isValid()) {
        painter.setPen(QPen(focusRing, 2));
        painter.setBrush(Qt::NoBrush);
        // Diameter 98 with a pen 2 wide covers radii 48 to 50, just clear of the disc's edge at
        // 47.
        painter.drawEllipse(circle(centre, discDiameter + 4));
    }
    // A value that is no number has no direction to show.
    if (!std::isfinite(pointerDegrees)) {
        painter.restore();
        return;
    }
    // With the centre as origin and y pointing down, the capsule spans y from -38.5 to -11.5
    // before the turn, so its tip stays within the white ring's radius of 40.
    painter.translate(centre);
    painter.rotate(pointerDegrees);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    // A capsule 3 x 27 whose centre sits 25 above the knob's centre.
    painter.drawRoundedRect(QRectF(-1.5, -25 - 13.5, 3, 27), 1.5, 1.5);
    painter.restore();
}

} // namespace ovelith
