/*
 * Draws a round lamp by way of QPixmapCache, so lamps of equal colour, state and pixel ratio can
 * share one pixmap. paintLamp() looks the pixmap up, has renderLamp() make it on a miss, and draws
 * it about the given centre. It is static and uses no widget state; paintEvent() merely passes it
 * the widget's own colour and state.
 */
#include "ui/controls/MixerLED.h"
#include "ui/controls/PixelRatio.h"

#include "ui/controls/DropShadow.h"

#include <QPainter>
#include <QPixmapCache>
#include <QRadialGradient>

namespace ovelith {
namespace {

QColor withOpacity(QColor colour, qreal opacity)
{
    // Scales the alpha the colour already has instead of replacing it: a colour at 0.5 with
    // opacity 0.65 ends at 0.325.
    colour.setAlphaF(float(colour.alphaF() * opacity));
    return colour;
}

// The lamp with its glow, centred in a square of diameter + 2 glowMargin.
QPixmap renderLamp(const QColor& color, bool lit, qreal dpr)
{
    // 14 + 2 * 5 = 24 units, which at ratio 1.5 makes a pixmap 36 pixels wide.
    const qreal side = MixerLED::diameter + 2 * MixerLED::glowMargin;
    QPixmap pixmap(QSize(int(side * dpr), int(side * dpr)));
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);

    const QRectF lamp(MixerLED::glowMargin, MixerLED::glowMargin, MixerLED::diameter, MixerLED::diameter);
    QPainterPath disc;
    disc.addEllipse(lamp);
    if (lit) {
        // Without an offset the shadow spreads evenly to all sides and reads as a glow. It goes
        // down first, so the lamp's fill lies on top.
        DropShadow glow(5, QPointF(0, 0));
        glow.paint(painter, disc, withOpacity(color, 0.65));
    }

    // The highlight sits up and left of the middle, at (10.6, 9.2) while the lamp's centre is (12,
    // 12). Where the lamp reaches beyond the radius of 9, the last stop's colour continues.
    QRadialGradient fill(lamp.left() + 0.4 * lamp.width(), lamp.top() + 0.3 * lamp.height(), 9);
    if (lit) {
        fill.setColorAt(0.0, QColor::fromRgbF(1, 1, 1, 0.95f));
        fill.setColorAt(0.5, color);
        fill.setColorAt(1.0, withOpacity(color, 0.55));
    } else {
        fill.setColorAt(0.0, withOpacity(color, 0.25));
        fill.setColorAt(1.0, QColor::fromRgbF(0.06f, 0.06f, 0.06f));
    }
    painter.fillPath(disc, fill);
    // Centred on the lamp's edge; its outer half lies in the glow's room.
    painter.setPen(QPen(Qt::black, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(lamp);
    return pixmap;
}

} // namespace

MixerLED::MixerLED(const QColor& color, QWidget* parent) : QWidget(parent), color_(color)
{
    installControlsAccessibility();
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void MixerLED::setLit(bool lit)
{
    if (lit == lit_)
        return;
    lit_ = lit;
    update();
}

void MixerLED::setColor(const QColor& color)
{
    if (color == color_)
        return;
    color_ = color;
    update();
}

QSize MixerLED::sizeHint() const
{
    const int side = int(diameter) + 2 * glowMargin;
    return {side, side};
}

void MixerLED::paintLamp(QPainter& painter, QPointF centre, const QColor& color, bool lit)
{
    const qreal dpr = targetPixelRatio(painter);
    // The key must name everything renderLamp() depends on; an input missing here would let one
    // lamp show another's picture. rgba() includes the alpha, so colours differing only in opacity
    // stay apart.
    const QString key = QStringLiteral("ovelith-lamp-%1-%2-%3").arg(color.rgba(), 0, 16).arg(int(lit)).arg(dpr);
    QPixmap pixmap;
    // QPixmapCache may drop entries when it reaches its limit, so a miss can happen at any paint.
    // The local pixmap is drawn whether or not the insertion succeeds.
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = renderLamp(color, lit, dpr);
        QPixmapCache::insert(key, pixmap);
    }
    // 7 + 5 = 12, half the pixmap's side, which puts the lamp's middle on `centre`.
    const qreal half = diameter / 2 + glowMargin;
    painter.drawPixmap(centre - QPointF(half, half), pixmap);
}

void MixerLED::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintLamp(painter, QRectF(rect()).center(), color_, lit_);
}

} // namespace ovelith
