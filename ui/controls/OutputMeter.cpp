#include "ui/controls/OutputMeter.h"
#include "ui/controls/PixelRatio.h"

#include "ui/controls/ClipIndicator.h"
#include "ui/controls/LocalizedText.h"
#include "ui/controls/MixerStyle.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace ovelith {
namespace {

constexpr qreal faceCornerRadius = 4;
constexpr qreal pivotBelowFace = 16;
constexpr qreal needleWidth = 1.5;
// Transparent space around the needle in its image, wider than its
// antialiased edge.
constexpr qreal needlePadding = 3;
// The scale's ends: -40 dB and +3 dB, degrees from the x axis towards y.
constexpr qreal leftStop = -140;
constexpr qreal rightStop = -40;

// The scale's radius on a face `faceHeight` high; the needle reaches one
// point beyond it.
qreal scaleRadius(qreal faceHeight)
{
    return faceHeight - 9;
}

qreal needleLength(qreal faceHeight)
{
    return scaleRadius(faceHeight) + 1;
}

QPointF onArc(QPointF pivot, qreal radius, qreal degrees)
{
    const qreal a = degrees * std::numbers::pi / 180;
    return pivot + radius * QPointF(std::cos(a), std::sin(a));
}

void drawCentred(QPainter& painter, QPointF centre, const QString& text)
{
    const QFontMetricsF metrics(painter.font());
    const QSizeF size(metrics.horizontalAdvance(text), metrics.height());
    painter.drawText(QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size), Qt::AlignCenter, text);
}

QPainterPath faceShape(const QSizeF& size)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), size), faceCornerRadius, faceCornerRadius);
    return path;
}

} // namespace

OutputMeter::OutputMeter(QWidget* parent)
    : QWidget(parent), clip_(new ClipIndicator(ClipIndicator::Arrangement::OutputColumn, this))
{
    installControlsAccessibility();
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    resize(layoutSize);
}

void OutputMeter::setRms(float rms)
{
    if (rms == rms_ || (std::isnan(rms) && std::isnan(rms_)))
        return;
    // The needle moves only when its tip would travel a visible fraction of
    // a pixel (or reach a stop): the level changes at every refresh, mostly
    // by far less than that.
    const qreal angle = needleAngle(rms);
    const qreal tipTravel = std::abs(angle - shownAngle_) * std::numbers::pi / 180 * needleLength(faceRect().height());
    const bool needleMoves = angle != shownAngle_ && (tipTravel >= 0.125 || angle == leftStop || angle == rightStop);
    // Assistive technology hears of a change only when the announced text
    // changes, not at every refresh.
    const QString announced = QAccessible::isActive() ? accessibleValueText() : QString();
    rms_ = rms;
    // Only the strip the needle sweeps: a meter refresh repaints a few
    // thousand pixels, not the whole face.
    if (needleMoves)
        update(needleBounds(std::exchange(shownAngle_, angle)) | needleBounds(angle));
    if (QAccessible::isActive() && accessibleValueText() != announced) {
        QAccessibleValueChangeEvent event(this, accessibleValueText());
        QAccessible::updateAccessibility(&event);
    }
}

bool OutputMeter::clipped() const
{
    return clip_->lit();
}

void OutputMeter::setClipped(bool clipped)
{
    clip_->setLit(clipped);
}

qreal OutputMeter::angleForLevel(double levelDB)
{
    const double t = (levelDB + 40) / 43;
    if (!(t >= 0))
        return leftStop;
    return leftStop + std::min(t, 1.0) * (rightStop - leftStop);
}

qreal OutputMeter::needleAngle(float rms)
{
    if (!(rms > 0))
        return leftStop;
    return angleForLevel(20 * std::log10(double(rms)));
}

QRectF OutputMeter::faceRect() const
{
    const qreal faceWidth = std::max(0, width() - columnSpacing - clip_->sizeHint().width());
    return {0, 0, faceWidth, qreal(height())};
}

QString OutputMeter::accessibleLabel() const
{
    return localizedText("Ausgangspegel RMS");
}

QString OutputMeter::accessibleValueText() const
{
    if (!(rms_ > 0))
        return localizedText("Stille");
    const double level = 20 * std::log10(double(rms_));
    const QString number
        = std::isfinite(level) ? QString::number(static_cast<long long>(std::trunc(level))) : QString::number(level);
    return localizedText("%@ dBFS", number);
}

void OutputMeter::resizeEvent(QResizeEvent*)
{
    const QSize column = clip_->sizeHint();
    const QRectF face = faceRect();
    clip_->setGeometry(
        int(face.right()) + columnSpacing, (height() - column.height()) / 2, column.width(), column.height());
    dial_ = QPixmap();
}

void OutputMeter::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        dial_ = QPixmap();
    QWidget::changeEvent(event);
}

void OutputMeter::renderCache(qreal dpr)
{
    const QRectF face = faceRect();
    const qreal w = face.width();
    const qreal h = face.height();
    const QPointF pivot(w / 2, h + pivotBelowFace);
    const qreal radius = scaleRadius(h);
    const QSize pixels = (face.size() * dpr).toSize();

    dial_ = QPixmap(pixels);
    dial_.setDevicePixelRatio(dpr);
    dial_.fill(Qt::transparent);
    {
        QPainter painter(&dial_);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient parchment(0, 0, 0, h);
        parchment.setColorAt(0, QColor::fromRgbF(0.83f, 0.73f, 0.52f));
        parchment.setColorAt(1, QColor::fromRgbF(1.0f, 0.94f, 0.75f));
        const QPainterPath shape = faceShape(face.size());
        painter.fillPath(shape, parchment);
        painter.setClipPath(shape);

        QPolygonF arc;
        for (int step = 0; step <= 86; ++step)
            arc << onArc(pivot, radius, angleForLevel(-40 + step * 0.5));
        painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.8f), 1));
        painter.drawPolyline(arc);

        painter.setFont(MixerStyle::font(9));
        for (const auto& [level, text] : {std::pair{-40, "-40"}, std::pair{-30, "-30"}, std::pair{-20, "-20"},
                 std::pair{-12, "-12"}, std::pair{-6, "-6"}, std::pair{0, "0"}, std::pair{3, "+3"}}) {
            const qreal angle = angleForLevel(level);
            const QColor colour = level >= 0 ? MixerStyle::red() : QColor(Qt::black);
            painter.setPen(QPen(colour, 1));
            painter.drawLine(onArc(pivot, radius - 4, angle), onArc(pivot, radius + 3, angle));
            drawCentred(painter, onArc(pivot, radius + 11, angle), QLatin1String(text));
        }
    }

    // The needle lying along the x axis, its pivot end at needlePadding:
    // a paint turns this small image into place instead of stroking a line,
    // which at every refresh cost more than all the rest of the meter.
    const qreal length = needleLength(h);
    needle_ = QImage(
        (QSizeF(length + 2 * needlePadding, 2 * needlePadding) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    needle_.setDevicePixelRatio(dpr);
    needle_.fill(Qt::transparent);
    {
        QPainter painter(&needle_);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.9f), needleWidth));
        painter.drawLine(QPointF(needlePadding, needlePadding), QPointF(needlePadding + length, needlePadding));
    }

    overlay_ = QPixmap(pixels);
    overlay_.setDevicePixelRatio(dpr);
    overlay_.fill(Qt::transparent);
    {
        QPainter painter(&overlay_);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setFont(MixerStyle::font(10, QFont::DemiBold));
        painter.setPen(Qt::black);
        drawCentred(painter, QPointF(w / 2, h - 23), localizedText("OUTPUT"));
        painter.setFont(MixerStyle::font(8));
        painter.setPen(QColor::fromRgbF(0, 0, 0, 0.7f));
        drawCentred(painter, QPointF(w / 2, h - 10), localizedText("RMS \u00b7 dBFS"));
        // The whole 3-point border inside the face: the face fills the
        // meter's frame, so an outer half would be cut off.
        painter.setPen(QPen(Qt::black, 3));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(QPointF(0, 0), face.size()).adjusted(1.5, 1.5, -1.5, -1.5),
            faceCornerRadius - 1.5, faceCornerRadius - 1.5);
    }
}

QLineF OutputMeter::needleLine(qreal angle) const
{
    const QRectF face = faceRect();
    const QPointF pivot(face.width() / 2, face.height() + pivotBelowFace);
    return QLineF(pivot, onArc(pivot, needleLength(face.height()), angle));
}

QRect OutputMeter::needleBounds(qreal angle) const
{
    const QLineF needle = needleLine(angle);
    const qreal margin = needleWidth + 1; // the pen and its antialiased edge
    return (QRectF(needle.p1(), needle.p2()).normalized().adjusted(-margin, -margin, margin, margin) & faceRect())
        .toAlignedRect();
}

void OutputMeter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const qreal dpr = targetPixelRatio(painter);
    if (dial_.isNull() || dial_.devicePixelRatioF() != dpr)
        renderCache(dpr);
    const QRectF face = faceRect();
    painter.drawPixmap(QPointF(0, 0), dial_);

    painter.save();
    painter.setClipRect(face);
    // Smooth sampling keeps the needle's antialiased edges; the image's
    // transparent border hides the turned image's own unsmoothed edges.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QLineF needle = needleLine(shownAngle_);
    painter.translate(needle.p1());
    painter.rotate(-needle.angle());
    painter.drawImage(QPointF(-needlePadding, -needlePadding), needle_);
    painter.restore();

    painter.drawPixmap(QPointF(0, 0), overlay_);
}

} // namespace ovelith
