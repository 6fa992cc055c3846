/*
 * Lays out and paints a caption and its lamp, in a row or a column, from one set of measurements.
 * captionSize feeds the size hint, the lamp's centre and the caption's position, so these must
 * agree on the same formulas. The caption is kept as a pixmap and its size as an optional, both
 * dropped on a language or font change. The lamp is painted afresh each time, so setLit needs a
 * repaint but leaves the cached caption alone.
 */
#include "ui/controls/ClipIndicator.h"

#include "ui/controls/LocalizedText.h"
#include "ui/controls/MixerLED.h"
#include "ui/controls/MixerStyle.h"
#include "ui/controls/PixelRatio.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace ovelith {
namespace {

constexpr qreal spacing = 8;
// The lamp with its glow on both sides, needed across the direction of the arrangement.
constexpr qreal lampRoom = MixerLED::diameter + 2 * MixerLED::glowMargin;

QString caption()
{
    return localizedText("CLIP");
}

} // namespace

ClipIndicator::ClipIndicator(QWidget* parent) : ClipIndicator(Arrangement::StripRow, parent)
{
}

ClipIndicator::ClipIndicator(Arrangement arrangement, QWidget* parent) : QWidget(parent), arrangement_(arrangement)
{
    installControlsAccessibility();
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ClipIndicator::setLit(bool lit)
{
    // An unchanged state returns early, so repeated calls cost no repaint and announce nothing.
    if (lit == lit_)
        return;
    lit_ = lit;
    update();
    // Sent after lit_ has changed, because the announced text is read from it.
    QAccessibleValueChangeEvent event(this, accessibleValueText());
    QAccessible::updateAccessibility(&event);
}

QFont ClipIndicator::captionFont() const
{
    return MixerStyle::monospacedFont(10, arrangement_ == Arrangement::StripRow ? QFont::Medium : QFont::Normal);
}

QSizeF ClipIndicator::captionSize() const
{
    if (!captionSize_) {
        const QFontMetricsF metrics(captionFont());
        captionSize_ = QSizeF(metrics.horizontalAdvance(caption()), metrics.height());
    }
    return *captionSize_;
}

QSize ClipIndicator::sizeHint() const
{
    const QSizeF text = captionSize();
    QSizeF size;
    // Along the arrangement the glow margin is added on the far side alone; towards the caption
    // the glow has the spacing to fall into.
    if (arrangement_ == Arrangement::StripRow)
        size = {text.width() + spacing + MixerLED::diameter + MixerLED::glowMargin, std::max(text.height(), lampRoom)};
    else
        size = {std::max(text.width(), lampRoom), text.height() + spacing + MixerLED::diameter + MixerLED::glowMargin};
    return {int(std::ceil(size.width())), int(std::ceil(size.height()))};
}

QPointF ClipIndicator::lampCentre() const
{
    const QSizeF text = captionSize();
    const qreal radius = MixerLED::diameter / 2;
    if (arrangement_ == Arrangement::StripRow)
        return {text.width() + spacing + radius, height() / 2.0};
    // The column is centred as a block by its hinted height: a widget 10 taller than the hint
    // starts it 5 down. paintEvent places the caption by the same formula, so change both
    // together.
    const qreal top = (height() - sizeHint().height()) / 2.0;
    return {width() / 2.0, top + text.height() + spacing + radius};
}

QString ClipIndicator::accessibleLabel() const
{
    return arrangement_ == Arrangement::StripRow ? localizedText("Übersteuerung")
                                                 : localizedText("Ausgang übersteuert");
}

QString ClipIndicator::accessibleValueText() const
{
    return lit_ ? localizedText("Ja") : localizedText("Nein");
}

void ClipIndicator::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::FontChange) {
        caption_ = QPixmap();
        captionSize_.reset();
        // The hint depends on the caption's size, so the layout has to ask for it again.
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

void ClipIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QSizeF text = captionSize();
    const qreal dpr = targetPixelRatio(painter);
    // The pixmap is also redrawn when the target's pixel ratio differs, for instance after a move
    // to another screen.
    if (caption_.isNull() || caption_.devicePixelRatioF() != dpr) {
        // toSize rounds to nearest, so the extra pixel keeps a fractional edge: a width of 30.4 at
        // ratio 1 gives 30 + 1 = 31.
        caption_ = QPixmap((text * dpr).toSize() + QSize(1, 1));
        caption_.setDevicePixelRatio(dpr);
        caption_.fill(Qt::transparent);
        QPainter p(&caption_);
        p.setFont(captionFont());
        p.setPen(MixerStyle::lettering());
        p.drawText(QRectF(QPointF(0, 0), text), Qt::AlignCenter, caption());
    }
    const QPointF textAt = arrangement_ == Arrangement::StripRow
        ? QPointF(0, (height() - text.height()) / 2)
        : QPointF((width() - text.width()) / 2, (height() - sizeHint().height()) / 2.0);
    painter.drawPixmap(textAt, caption_);
    MixerLED::paintLamp(painter, lampCentre(), MixerStyle::red(), lit_);
}

} // namespace ovelith
