/*
 * Keeps the muted state as the checked state of QAbstractButton and paints the key itself. A press
 * by the user flips that state in the base class, which emits clicked(), and the constructor's
 * connection passes it on as mutedChanged(). setMuted() uses setChecked(), which does not emit
 * clicked(), so a value from the model causes no echo. The shadow decides the margins, and
 * keyRect() takes them off again to find the key.
 */
#include "ui/controls/MuteButton.h"

#include "ui/controls/DropShadow.h"
#include "ui/controls/LocalizedText.h"
#include "ui/controls/MixerStyle.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace ovelith {
namespace {

DropShadow& keyShadow()
{
    static DropShadow shadow(3, QPointF(0, 1));
    return shadow;
}

QFont labelFont()
{
    return MixerStyle::monospacedFont(12, QFont::Medium);
}

QColor whiteLevel(qreal level, qreal opacity = 1.0)
{
    return QColor::fromRgbF(float(level), float(level), float(level), float(opacity));
}

} // namespace

MuteButton::MuteButton(const QString& name, QWidget* parent) : QAbstractButton(parent), name_(name)
{
    installControlsAccessibility();
    setCheckable(true);
    // Focus comes by Tab only; a mouse click mutes without taking the focus from another control.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setText(localizedText("MUTE"));
    // clicked() is emitted after the flip, so `checked` is already the new state.
    connect(this, &QAbstractButton::clicked, this, [this](bool checked) {
        update();
        emit mutedChanged(checked);
    });
}

void MuteButton::setMuted(bool muted)
{
    if (muted == isChecked())
        return;
    setChecked(muted);
    update();
}

QMargins MuteButton::shadowMargins()
{
    return keyShadow().extent().toMargins();
}

QRectF MuteButton::keyRect() const
{
    return QRectF(rect()).marginsRemoved(QMarginsF(shadowMargins()));
}

QSize MuteButton::sizeHint() const
{
    const QMargins m = shadowMargins();
    const qreal textWidth = QFontMetricsF(labelFont()).horizontalAdvance(text());
    // The advance is rounded up so the label is not cut, and 24 leaves 12 on either side: 28.8
    // becomes 29 + 24 = 53, plus the margins.
    return {int(std::ceil(textWidth)) + 24 + m.left() + m.right(), int(keyHeight) + m.top() + m.bottom()};
}

QSize MuteButton::minimumSizeHint() const
{
    // Equal to the hint, so a layout does not squeeze the key below its label's width.
    return sizeHint();
}

QString MuteButton::accessibleLabel() const
{
    return localizedText("%@ stummschalten", name_);
}

QString MuteButton::accessibleValueText() const
{
    return muted() ? localizedText("Ein") : localizedText("Aus");
}

void MuteButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF key = keyRect();
    QPainterPath shape;
    shape.addRoundedRect(QRectF(QPointF(0, 0), key.size()), cornerRadius, cornerRadius);
    // The shape starts at the origin, so the painter moves to the key's corner; the shadow, label
    // and focus ring below all count from there.
    painter.translate(key.topLeft());

    const bool on = muted();
    // While muted the shadow turns into a fainter orange glow, 0.3 against 0.7 for the black one.
    QColor shadow = on ? MixerStyle::orange() : QColor(Qt::black);
    shadow.setAlphaF(on ? 0.3f : 0.7f);
    keyShadow().paint(painter, shape, shadow);

    QLinearGradient fill(0, 0, 0, key.height());
    fill.setColorAt(0, on ? QColor::fromRgbF(1.0f, 0.86f, 0.49f) : whiteLevel(0.27));
    fill.setColorAt(1, on ? MixerStyle::orange() : whiteLevel(0.17));
    painter.fillPath(shape, fill);
    // Centred on the outline, half of this pen lies outside the key, in the room kept by the
    // margins.
    painter.setPen(QPen(Qt::black, 2));
    // The focus ring below relies on this too: with a brush set, its rounded rectangle would be
    // filled over the label.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);

    painter.setFont(labelFont());
    painter.setPen(on ? QColor(Qt::black) : MixerStyle::lettering());
    painter.drawText(QRectF(QPointF(0, 0), key.size()), Qt::AlignCenter, text());

    // The ring runs 1.5 outside the key and its radius grows by the same amount, 4 + 1.5 = 5.5, so
    // it stays parallel to the corners.
    if (hasFocus()) {
        // Around the outline, within the room the shadow keeps.
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        painter.drawRoundedRect(
            QRectF(QPointF(0, 0), key.size()).adjusted(-1.5, -1.5, 1.5, 1.5), cornerRadius + 1.5, cornerRadius + 1.5);
    }
}

} // namespace ovelith
