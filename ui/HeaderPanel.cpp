/*
 * Lays out the header and binds it to the model and its routing engine. User input goes out as
 * calls on the model or the engine; their change signals lead to the show functions, which read
 * the current state afresh instead of taking it from the signal. The meter is the exception: no
 * signal is connected to it here, so it moves only when the owner calls showMeters().
 */
#include "ui/HeaderPanel.h"

#include "platform/Localization.h"
#include "ui/ContentView.h"
#include "ui/PopupPicker.h"
#include "ui/PowerButton.h"
#include "ui/QtText.h"
#include "ui/SymbolView.h"
#include "ui/controls/MixerLED.h"
#include "ui/controls/MixerLogo.h"
#include "ui/controls/MixerStyle.h"
#include "ui/controls/OutputMeter.h"

#include <QBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>

#include <cmath>

namespace ovelith {

namespace {

QLabel* makeLabel(const QString& text, const QFont& font, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    return label;
}

// A 1 × 48 rule of white at opacity 0.12.
QWidget* makeDivider(QWidget* parent)
{
    auto* divider = new QWidget(parent);
    divider->setFixedSize(1, 48);
    // A plain child widget paints no background by itself; without this the palette colour below
    // would not appear.
    divider->setAutoFillBackground(true);
    QPalette palette = divider->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(1, 1, 1, 0.12f));
    divider->setPalette(palette);
    return divider;
}

} // namespace

HeaderPanel::HeaderPanel(ContentView& contentView, QWidget* parent) : MetalPanel(parent), view(contentView)
{
    setObjectName(QStringLiteral("header"));
    // The width may stretch with the window, while the height stays at what the layout asks for.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(26, 18, 26, 18);
    row->setSpacing(24);

    // Logo, name, divider, power switch, state.
    auto* group = new QHBoxLayout;
    group->setSpacing(20);
    auto* logoRow = new QHBoxLayout;
    logoRow->setSpacing(12);
    auto* logo = new MixerLogo(this);
    logo->setFixedSize(58, 42);
    logoRow->addWidget(logo);
    auto* name = makeLabel(qs(localized("Ovelith")), MixerStyle::font(27, QFont::DemiBold), this);
    name->setObjectName(QStringLiteral("productName"));
    // Keeps the layout from squeezing the label and cutting the name off when the window is
    // narrow.
    name->setMinimumWidth(name->sizeHint().width());
    logoRow->addWidget(name);
    group->addLayout(logoRow);
    group->addWidget(makeDivider(this));
    power = new PowerButton(this);
    power->setObjectName(QStringLiteral("powerButton"));
    // The hint includes the room for the shadow around the disc, so the widget is larger than 48 ×
    // 48.
    power->setFixedSize(power->sizeHint());
    group->addWidget(power);
    auto* stateColumn = new QVBoxLayout;
    stateColumn->setSpacing(7);
    stateColumn->addWidget(makeLabel(qs(localized("Mixer")), MixerStyle::font(12, QFont::Medium), this));
    auto* stateRow = new QHBoxLayout;
    stateRow->setSpacing(6);
    stateLED = new MixerLED(MixerStyle::green(), this);
    stateLED->setObjectName(QStringLiteral("mixerLED"));
    stateRow->addWidget(stateLED);
    stateText = makeLabel(QString(), MixerStyle::font(11), this);
    stateText->setObjectName(QStringLiteral("mixerStateText"));
    // Reserves the width of the starting text plus 2 pixels, so the widgets to the right do not
    // shift when a shorter state text replaces it.
    stateText->setMinimumWidth(stateText->fontMetrics().horizontalAdvance(qs(localized("Startet …"))) + 2);
    stateRow->addWidget(stateText);
    stateColumn->addLayout(stateRow);
    group->addLayout(stateColumn);
    row->addLayout(group);

    // Monitoring.
    auto* monitoring = new QWidget(this);
    // A fixed width keeps long device names from widening the header.
    monitoring->setFixedWidth(205);
    auto* column = new QVBoxLayout(monitoring);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* title = new QHBoxLayout;
    title->setSpacing(6);
    title->addWidget(new SymbolView(Symbol::Headphones, 14, 1.1, monitoring));
    title->addWidget(makeLabel(qs(localized("Monitoring")), MixerStyle::font(12, QFont::Medium), monitoring));
    title->addStretch();
    column->addLayout(title);
    monitoringPicker = new PopupPicker(monitoring);
    monitoringPicker->setObjectName(QStringLiteral("monitoringPicker"));
    // The picker's name for screen readers; not shown.
    auto* pickerLabel = new QLabel(qs(localized("Monitoring-Ausgang")), monitoring);
    pickerLabel->setBuddy(monitoringPicker);
    pickerLabel->hide();
    column->addWidget(monitoringPicker);
    auto* volume = new QHBoxLayout;
    volume->setSpacing(8);
    monitoringSlider = new QSlider(Qt::Horizontal, monitoring);
    monitoringSlider->setObjectName(QStringLiteral("monitoringSlider"));
    // Whole decibels; the slider clamps a gain outside this range to the nearer end.
    monitoringSlider->setRange(-60, 0);
    monitoringSlider->setSingleStep(1);
    monitoringSlider->setPageStep(6);
    monitoringSlider->setAccessibleName(qs(localized("Monitoring-Lautstärke")));
    volume->addWidget(monitoringSlider);
    monitoringGainText = makeLabel(QString(), MixerStyle::monospacedFont(10), monitoring);
    monitoringGainText->setObjectName(QStringLiteral("monitoringGainText"));
    // Keeps the slider equally long whether the text reads "0 dB" or "-60 dB".
    monitoringGainText->setFixedWidth(44);
    volume->addWidget(monitoringGainText);
    column->addLayout(volume);
    row->addWidget(monitoring);

    row->addStretch(1);
    meter = new OutputMeter(this);
    meter->setObjectName(QStringLiteral("outputMeter"));
    meter->setFixedSize(248, 98);
    row->addWidget(meter);

    auto& routing = view.routing();
    connect(power, &QAbstractButton::clicked, this, [this] {
        const auto& mixer = view.routing();
        // The state is read at the click. A mixer that is still starting counts as on: with
        // isRunning false and isStarting true the result is false, so a second click during the
        // start switches off.
        view.setMixerEnabled(!(mixer.isRunning() || mixer.isStarting()));
    });
    // Both signals lead to one function that reads both flags, so it does not matter which of them
    // arrives first.
    connect(&routing, &MixerRouting::isRunningChanged, this, &HeaderPanel::showMixerState);
    connect(&routing, &MixerRouting::isStartingChanged, this, &HeaderPanel::showMixerState);
    connect(monitoringPicker, &PopupPicker::picked, this, [this](const QVariant& value) {
        view.setMonitoringDeviceUID(
            value.isValid() ? std::optional(value.toString().toStdString()) : std::optional<std::string>());
    });
    // Also arrives when only the input devices changed; the output entries are then equal and the
    // picker keeps its menu.
    connect(&view, &ContentView::devicesChanged, this, &HeaderPanel::showMonitoring);
    connect(&view, &ContentView::monitoringDeviceUIDChanged, this, &HeaderPanel::showMonitoring);
    connect(monitoringSlider, &QSlider::valueChanged, this, [this](int db) { view.routing().setMonitoringGainDB(db); });
    connect(&routing, &MixerRouting::monitoringGainDBChanged, this, &HeaderPanel::showMonitoringGain);
    // The signals report changes only, so the state at construction has to be shown once by hand.
    showMixerState();
    showMonitoring();
    showMonitoringGain();
}

void HeaderPanel::showMixerState()
{
    const auto& routing = view.routing();
    const bool starting = routing.isStarting();
    // Starting takes precedence: while both flags are set, the text, the lamp and the spoken state
    // all say starting.
    const QString text = starting ? qs(localized("Startet …"))
        : routing.isRunning()     ? qs(localized("Ein"))
                                  : qs(localized("Aus"));
    stateText->setText(text);
    stateLED->setColor(starting ? MixerStyle::orange() : MixerStyle::green());
    // Off is shown by an unlit lamp alone; its colour is green then, as when running.
    stateLED->setLit(starting || routing.isRunning());
    power->setStateText(starting  ? qs(localized("Startet"))
            : routing.isRunning() ? qs(localized("Ein"))
                                  : qs(localized("Aus")));
}

void HeaderPanel::showMonitoring()
{
    const auto& uid = view.monitoringDeviceUID();
    // Entries and selection are set together, so a stored UID that no output has is still found,
    // under the extra entry at the end of the list.
    monitoringPicker->setEntries(
        monitoringEntries(view.deviceManager().outputDevices(), uid), uid ? QVariant(qs(*uid)) : QVariant());
    const auto selected = view.selectedMonitoringDevice();
    // Gives the full device name, which the narrow picker may cut off.
    monitoringPicker->setToolTip(selected ? qs(selected->name) : qs(localized("Monitoring-Ausgang wählen")));
}

void HeaderPanel::showMonitoringGain()
{
    // The slider rounds while the text truncates, so -59.5 puts the slider at -60 beside "-59 dB".
    // The integer cast also drops the sign of a negative zero: -0.4 reads "0 dB".
    const double db = view.routing().monitoringGainDB();
    {
        // Without the blocker the rounded position would go back to the engine as a new gain,
        // turning -59.5 into -60. The slider still repaints, as that does not depend on its
        // signals.
        const QSignalBlocker blocker(monitoringSlider);
        monitoringSlider->setValue(int(std::lround(db)));
    }
    // Truncated toward zero: -59.5 dB reads -59 dB.
    monitoringGainText->setText(QString::number(static_cast<long long>(std::trunc(db))) + QStringLiteral(" dB"));
}

void HeaderPanel::showMeters()
{
    // Level and lamp stay as last set until the next call, so a clip that has run out needs one
    // too.
    meter->setRms(view.outputRMS());
    meter->setClipped(view.clipped("output"));
}

} // namespace ovelith
