/*
 * Turns drags, steps, button clicks, resets and accessibility input into a whole number of
 * semitones and shows it on knob, label and buttons. User input ends in write(), which clamps,
 * drops unchanged results, calls display() and then emits valueChanged. setValue() goes straight
 * to display(), so a value arriving from outside emits nothing. value_ is the one shared state:
 * display() stores it before it refreshes whatever is derived from it.
 */
#include "ui/controls/TransposeControl.h"

#include "platform/Localization.h"
#include "ui/controls/LocalizedText.h"
#include "ui/controls/MixerStyle.h"
#include "ui/controls/ReadoutBox.h"
#include "ui/controls/SymbolButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

namespace ovelith {
namespace {

// 25 ticks, one per semitone, long every six.
void paintTransposeScale(QPainter& painter, QPointF centre)
{
    QColor tick = MixerStyle::lettering();
    tick.setAlphaF(0.8f);
    painter.setPen(QPen(tick, 1));
    for (int i = -12; i <= 12; ++i) {
        // Uses the same 135 degrees per 12 semitones as pointerAngle(), so ticks and pointer
        // agree. The -90 puts zero at the top, as y points down: i = -12 gives -225 degrees, 0
        // gives -90 and 12 gives 45.
        const qreal a = (i / 12.0 * 135 - 90) * std::numbers::pi / 180;
        const QPointF direction(std::cos(a), std::sin(a));
        painter.drawLine(centre + 52 * direction, centre + (i % 6 == 0 ? 59 : 55) * direction);
    }
}

constexpr qreal glyphSize = 12;

} // namespace

TransposeControl::TransposeControl(QWidget* parent)
    : KnobControl(paintTransposeScale, localizable("Transpose"), dragThreshold, parent),
      minus_(new SymbolButton(Symbol::Minus, glyphSize)),
      label_(new QLabel),
      plus_(new SymbolButton(Symbol::Plus, glyphSize))
{
    label_->setFont(MixerStyle::monospacedFont(11));
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, MixerStyle::lettering());
    label_->setPalette(palette);
    label_->setAlignment(Qt::AlignCenter);
    label_->setFixedSize(110, 22);

    auto* readout = new ReadoutBox;
    auto* box = new QHBoxLayout(readout);
    box->setContentsMargins(0, 4, 0, 4);
    box->addWidget(label_);

    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    row->addStretch();
    row->addWidget(minus_);
    row->addWidget(readout);
    row->addWidget(plus_);
    row->addStretch();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // Keeps the knob's area free above the row, since the knob is painted and is not a child
    // widget that the layout could place.
    column->addSpacerItem(
        new QSpacerItem(controlWidth, int(KnobBody::frameSize.height()), QSizePolicy::Fixed, QSizePolicy::Fixed));
    column->addLayout(row);

    connect(minus_, &QAbstractButton::clicked, this, [this] { write(static_cast<long long>(value_) - 1); });
    connect(plus_, &QAbstractButton::clicked, this, [this] { write(static_cast<long long>(value_) + 1); });
    retranslate();
    // Called directly because value_ is already 0: setValue(0) would return early and leave the
    // buttons' enabled state unset.
    display(0);
}

// Does not clamp, so the caller passes a value within the range.
void TransposeControl::setValue(int value)
{
    if (value == value_)
        return;
    display(value);
}

int TransposeControl::clamp(long long semitones)
{
    return int(std::clamp<long long>(semitones, minimumSemitones, maximumSemitones));
}

qreal TransposeControl::pointerAngle(int value)
{
    return value / 12.0 * 135;
}

QString TransposeControl::valueText(int value)
{
    // Only the plus sign needs its own format, as QString::number() already supplies the minus: 7
    // gives "+7", 0 gives "0" and -3 gives "-3".
    return value >= 1 ? localizedText("+%@ Halbtöne", QString::number(value))
                      : localizedText("%@ Halbtöne", QString::number(value));
}

QString TransposeControl::accessibleLabel() const
{
    return localizedText("Transpose");
}

QString TransposeControl::accessibleValueText() const
{
    return localizedText("%@ Halbtöne", QString::number(value_));
}

void TransposeControl::accessibleSetValue(double value)
{
    // NaN and infinities are ignored. Bounding comes before rounding because llround() has no
    // defined result for values beyond long long; 2.5 rounds to 3.
    if (std::isfinite(value))
        write(std::llround(std::clamp(value, -1e6, 1e6)));
}

void TransposeControl::write(long long candidate)
{
    const int written = clamp(candidate);
    if (written == value_)
        return;
    // Shown before the signal, so a slot that reads value() sees the new one, and one that passes
    // it back to setValue() ends there.
    display(written);
    emit valueChanged(value_);
}

void TransposeControl::display(int value)
{
    value_ = value;
    label_->setText(valueText(value_));
    // At either end the button that would leave the range is disabled.
    minus_->setEnabled(value_ > minimumSemitones);
    plus_->setEnabled(value_ < maximumSemitones);
    update(knobRect().toAlignedRect());
    QAccessibleValueChangeEvent event(this, value_);
    QAccessible::updateAccessibility(&event);
}

void TransposeControl::retranslate()
{
    setToolTip(localizedText("Nur System Audio: −12 bis +12 Halbtöne, Tempo unverändert. Doppelklick: 0 (Bypass)."));
    minus_->setAccessibleName(localizedText("Einen Halbton tiefer"));
    plus_->setAccessibleName(localizedText("Einen Halbton höher"));
    label_->setText(valueText(value_));
    invalidateKnob();
}

void TransposeControl::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        update();
    }
    QWidget::changeEvent(event);
}

void TransposeControl::dragFrom(double start, qreal down)
{
    // Truncated toward zero: 7 points change nothing, 8 points one semitone.
    const double steps = std::clamp(std::trunc(down / dragPointsPerSemitone), -1e6, 1e6);
    // Counts from the drag's start, not the current value, so repeated moves do not add up. Down
    // lowers: start 3 and down 17 give 2 steps and write 1; down -8 writes 4.
    write(static_cast<long long>(start) - static_cast<long long>(steps));
}

} // namespace ovelith
