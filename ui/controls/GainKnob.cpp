/*
 * Turns user input into whole decibels and shows the value on a knob and in a text field. Drags,
 * steps, resets, typed numbers and accessibility writes meet in write, which clamps, rounds,
 * displays and then signals. setValue goes to display directly, so a model value is neither
 * rounded nor signalled back. The field's modified flag separates what the user typed from what
 * the knob put there, and both display and commitField depend on it.
 */
#include "ui/controls/GainKnob.h"

#include "platform/Localization.h"
#include "ui/controls/LocalizedText.h"
#include "ui/controls/MixerStyle.h"
#include "ui/controls/ReadoutBox.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QToolTip>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

namespace ovelith {
namespace {

QPointF onCircle(QPointF centre, qreal radius, qreal degrees)
{
    // Angles start at the right and, as y grows downwards, run clockwise; -90 is straight up.
    const qreal a = degrees * std::numbers::pi / 180;
    return centre + radius * QPointF(std::cos(a), std::sin(a));
}

// 41 ticks, one every 2 dB, long every 10 dB; the numbers -60, 0 and +20.
void paintGainScale(QPainter& painter, QPointF centre)
{
    QColor tick = MixerStyle::lettering();
    tick.setAlphaF(0.8f);
    painter.setPen(QPen(tick, 1));
    for (int i = 0; i <= 40; ++i) {
        // The scale covers 270 degrees from the lower left: i = 0 gives -225, i = 20 gives -90 at
        // the top (-20 dB), and i = 40 gives 45.
        const qreal alpha = i / 40.0 * 270 - 225;
        const qreal outer = i % 5 == 0 ? 59 : 55;
        painter.drawLine(onCircle(centre, 52, alpha), onCircle(centre, outer, alpha));
    }
    painter.setFont(MixerStyle::font(9));
    painter.setPen(MixerStyle::lettering());
    const QFontMetricsF metrics(painter.font());
    for (const auto& [db, text] : {std::pair{-60, "-60"}, std::pair{0, "0"}, std::pair{20, "+20"}}) {
        // The same mapping expressed in decibels: 0 dB falls at 60 / 80 * 270 - 225 = -22.5
        // degrees.
        const QPointF at = onCircle(centre, 68, (db + 60) / 80.0 * 270 - 225);
        const QSizeF size(metrics.horizontalAdvance(QLatin1String(text)), metrics.height());
        painter.drawText(
            QRectF(at - QPointF(size.width() / 2, size.height() / 2), size), Qt::AlignCenter, QLatin1String(text));
    }
}

QString integerText(double value)
{
    // Infinity and NaN have no integer value to cast to, so they are formatted as doubles. Going
    // through an integer also turns -0.4 into 0 without a sign.
    return std::isfinite(value) ? QString::number(static_cast<long long>(std::trunc(value))) : QString::number(value);
}

} // namespace

GainKnob::GainKnob(const QString& name, QWidget* parent)
    : KnobControl(paintGainScale, localizable("Gain"), dragThreshold, parent),
      name_(name),
      field_(new QLineEdit),
      unit_(new QLabel)
{
    setToolTip(localizedText("Nach oben/unten ziehen; Pfeiltasten: 1 dB; Doppelklick: 0 dB"));

    const QFont font = MixerStyle::monospacedFont(14);
    QPalette palette = field_->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, MixerStyle::lettering());
    palette.setColor(QPalette::WindowText, MixerStyle::lettering());
    QColor placeholder = MixerStyle::lettering();
    placeholder.setAlphaF(0.5f);
    palette.setColor(QPalette::PlaceholderText, placeholder);
    field_->setPalette(palette);
    field_->setFont(font);
    field_->setFrame(false);
    field_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    field_->setFixedWidth(40);
    field_->setTextMargins(0, 0, 0, 0);
    unit_->setFont(font);
    unit_->setPalette(palette);
    unit_->setText(localizedText("dB"));

    // The readout, field and label are created without a parent; adding them to the layouts gives
    // them one, and with it an owner.
    auto* readout = new ReadoutBox;
    auto* row = new QHBoxLayout(readout);
    row->setContentsMargins(10, 4, 10, 4);
    row->setSpacing(4);
    row->addWidget(field_);
    row->addWidget(unit_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // Reserves the knob's frame at the top of the column, so the readout sits below it.
    column->addSpacerItem(new QSpacerItem(
        int(KnobBody::frameSize.width()), int(KnobBody::frameSize.height()), QSizePolicy::Fixed, QSizePolicy::Fixed));
    column->addWidget(readout, 0, Qt::AlignHCenter);

    connect(field_, &QLineEdit::editingFinished, this, &GainKnob::commitField);
    applyName();
    field_->setText(fieldText());
}

GainKnob::~GainKnob()
{
    // Closing the window takes the focus from the field once more; by then
    // the knob is half gone and must not hear of it.
    disconnect(field_, nullptr, this, nullptr);
}

void GainKnob::setValue(double value)
{
    // NaN differs even from itself, so without the second test a repeated NaN would be displayed
    // and announced again on each call.
    if (value == value_ || (std::isnan(value) && std::isnan(value_)))
        return;
    display(value);
}

void GainKnob::applyName()
{
    field_->setPlaceholderText(localizedText("%@ Gain", name_));
    field_->setAccessibleName(localizedText("%@ Gain in Dezibel", name_));
}

std::optional<double> GainKnob::clampAndRound(double candidate)
{
    if (!std::isfinite(candidate))
        return std::nullopt;
    // Examples: -75 gives -60, 35 gives 20, 2.5 gives 3 and -2.5 gives -3.
    if (candidate < minimumDB)
        return minimumDB;
    // std::round takes halves away from zero.
    return std::round(std::min(candidate, maximumDB));
}

qreal GainKnob::pointerAngle(double value)
{
    // Measured from the top, this is 90 degrees more than the angles in paintGainScale: 0 dB gives
    // 67.5 here and -22.5 there. Both must change together or the pointer leaves its tick. The
    // value is not clamped, so one outside the range points past the end of the scale.
    return (value - minimumDB) / (maximumDB - minimumDB) * 270 - 135;
}

QString GainKnob::accessibleLabel() const
{
    return localizedText("%@ Gain", name_);
}

QString GainKnob::accessibleValueText() const
{
    return localizedText("%@ Dezibel", integerText(value_));
}

void GainKnob::write(double candidate)
{
    const std::optional<double> written = clampAndRound(candidate);
    // The comparison uses the rounded result: at 3 dB, a drag to 3.4 rounds back to 3 and emits
    // nothing.
    if (!written || *written == value_)
        return;
    // Displayed before the signal, so a slot that reads value() finds the new one.
    display(*written);
    emit valueChanged(value_);
}

void GainKnob::display(double value)
{
    value_ = value;
    // An entry the user is still typing stays; it is replaced on commit.
    if (!(field_->hasFocus() && field_->isModified()))
        field_->setText(fieldText());
    // The repaint is limited to the knob's area, as the field repaints itself.
    update(knobRect().toAlignedRect());
    QAccessibleValueChangeEvent event(this, value_);
    QAccessible::updateAccessibility(&event);
}

QString GainKnob::fieldText() const
{
    QString text = locale().toString(value_, 'f', 0);
    // A value just below zero reads as 0, not as a negative zero.
    if (std::isfinite(value_) && std::round(value_) == 0)
        text = locale().toString(0);
    return text;
}

void GainKnob::commitField()
{
    // Focus leaving a field whose text only the knob set is no entry.
    if (!field_->isModified())
        return;
    QString text = field_->text().trimmed();
    // The typographic minus becomes a plain hyphen, which the C locale parse below needs.
    text.replace(QChar(0x2212), QLatin1Char('-'));
    bool ok = false;
    // The user's locale is tried first and the C locale second. Where the decimal sign is a comma,
    // 2,5 is read by the first and is written as 3.
    double entered = locale().toDouble(text, &ok);
    if (!ok)
        entered = QLocale::c().toDouble(text, &ok);
    if (ok)
        write(entered);
    // Needed even when write changed nothing: typing 35 at 20 dB clamps to 20 and returns early,
    // and this line replaces the 35. Text that is no number is replaced by the current value in
    // the same way.
    field_->setText(fieldText());
    // With the flag clear, the loss of focus that follows Return is not taken for a second entry.
    field_->setModified(false);
}

bool GainKnob::event(QEvent* event)
{
    // The hint explains the knob, not the number field under it.
    if (event->type() == QEvent::ToolTip && !knobRect().contains(static_cast<QHelpEvent*>(event)->pos())) {
        // Outside the knob a hint that is still showing is removed, and returning true keeps
        // QWidget from opening the knob's hint there.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}

void GainKnob::changeEvent(QEvent* event)
{
    // The field's text is formatted by the locale, so it is written again when that changes.
    if (event->type() == QEvent::LocaleChange)
        field_->setText(fieldText());
    // These texts were looked up in the constructor and do not follow a language change by
    // themselves.
    if (event->type() == QEvent::LanguageChange) {
        invalidateKnob();
        setToolTip(localizedText("Nach oben/unten ziehen; Pfeiltasten: 1 dB; Doppelklick: 0 dB"));
        unit_->setText(localizedText("dB"));
        applyName();
        update();
    }
    QWidget::changeEvent(event);
}

} // namespace ovelith
