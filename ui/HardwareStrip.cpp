/*
 * Builds one strip's controls and carries values between them and a stored slot. A control's
 * signal goes through edit(), which changes a copy and emits it; the stored slot moves only when
 * showSlot() brings a value in. The constructor uses just the slot's number and id, so the
 * controls show the slot's settings only after the first showSlot().
 */
#include "ui/HardwareStrip.h"

#include "platform/Localization.h"
#include "ui/ChannelSelection.h"
#include "ui/PopupPicker.h"
#include "ui/QtText.h"
#include "ui/controls/ClipIndicator.h"
#include "ui/controls/GainKnob.h"
#include "ui/controls/MixerStyle.h"
#include "ui/controls/MuteButton.h"
#include "ui/controls/SymbolButton.h"

#include <QBoxLayout>
#include <QLabel>

#include <algorithm>

namespace ovelith {

HardwareStrip::HardwareStrip(const HardwareInputSlot& shown, QWidget* parent) : StripPanel(14, parent), slot(shown)
{
    // Title and accessible names are set here once and not renewed by showSlot(), so a slot has to
    // keep its number for as long as the strip lives.
    const auto number = std::to_string(slot.number);
    const auto name = qs(localizedFormat("Input %@", number));
    setObjectName(QStringLiteral("strip-") + slot.id.toString(QUuid::WithoutBraces).toUpper());

    auto* header = new QHBoxLayout;
    title = new QLabel(name, this);
    title->setFont(MixerStyle::font(15, QFont::DemiBold));
    title->setObjectName(QStringLiteral("stripTitle"));
    header->addWidget(title);
    header->addStretch(1);
    removeButton = new SymbolButton(Symbol::XMark, 10, this);
    removeButton->setObjectName(QStringLiteral("removeButton"));
    removeButton->setWeight(1.5);
    removeButton->setFixedSize(24, 24);
    removeButton->setToolTip(qs(localized("Kanalzug entfernen")));
    removeButton->setAccessibleName(qs(localizedFormat("Input %@ entfernen", number)));
    header->addWidget(removeButton);
    auto* headerRow = new QWidget(this);
    headerRow->setFixedHeight(24);
    // The button fills the row's 24 pixels; the layout's default margins would squeeze it.
    header->setContentsMargins(0, 0, 0, 0);
    headerRow->setLayout(header);
    column->addWidget(headerRow);

    clip = new ClipIndicator(this);
    column->addWidget(clip, 0, Qt::AlignHCenter);
    knob = new GainKnob(name, this);
    column->addWidget(knob, 0, Qt::AlignHCenter);

    devicePicker = new PopupPicker(this);
    devicePicker->setObjectName(QStringLiteral("devicePicker"));
    devicePicker->setFixedHeight(30);
    // Stays hidden: as the picker's buddy it only gives screen readers a name for it.
    deviceLabel = new QLabel(qs(localizedFormat("Gerät für Input %@", number)), this);
    deviceLabel->setBuddy(devicePicker);
    deviceLabel->hide();
    column->addWidget(devicePicker);

    channels = new ChannelSelection(this);
    column->addWidget(channels);
    mute = new MuteButton(name, this);
    column->addWidget(mute);

    connect(removeButton, &QAbstractButton::clicked, this, [this] { emit removeRequested(slot.id); });
    connect(knob, &GainKnob::valueChanged, this, [this](double db) { edit([db](auto& s) { s.gainDB = db; }); });
    connect(devicePicker, &PopupPicker::picked, this, [this](const QVariant& value) {
        // The change may capture by reference because edit() runs it before returning. An invalid
        // value is the "none" entry and clears the UID.
        edit([&](auto& s) {
            s.deviceUID = value.isValid() ? std::optional(value.toString().toStdString()) : std::nullopt;
        });
    });
    connect(channels, &ChannelSelection::stereoPicked, this,
        [this](bool stereo) { edit([stereo](auto& s) { s.isStereo = stereo; }); });
    connect(channels, &ChannelSelection::leftPicked, this,
        [this](std::uint32_t channel) { edit([channel](auto& s) { s.leftChannel = channel; }); });
    connect(channels, &ChannelSelection::rightPicked, this,
        [this](std::uint32_t channel) { edit([channel](auto& s) { s.rightChannel = channel; }); });
    connect(
        mute, &MuteButton::mutedChanged, this, [this](bool muted) { edit([muted](auto& s) { s.isMuted = muted; }); });
}

void HardwareStrip::edit(const std::function<void(HardwareInputSlot&)>& change)
{
    // The stored slot is left alone, so the receiver must answer through showSlot() before the
    // next edit. Otherwise a gain edit following a mute would start from the unmuted slot and
    // carry isMuted false again.
    auto changed = slot;
    change(changed);
    emit edited(changed);
}

void HardwareStrip::showSlot(const HardwareInputSlot& shown, const std::vector<AudioInputDevice>& devices)
{
    slot = shown;
    // A slot without a UID matches no device, since an empty optional equals no string.
    const auto device = std::find_if(devices.begin(), devices.end(),
        [&](const AudioInputDevice& candidate) { return slot.deviceUID == candidate.uid; });
    const bool connected = device != devices.end();
    // Skipped when equal, so a value that came from the knob is not written back to it.
    if (knob->value() != slot.gainDB)
        knob->setValue(slot.gainDB);
    // A stored UID whose device is gone still has an entry to select, because deviceEntries() adds
    // one; the tooltip then falls back to the prompt and the channel selection gets no names.
    devicePicker->setEntries(
        deviceEntries(devices, slot.deviceUID), slot.deviceUID ? QVariant(qs(*slot.deviceUID)) : QVariant());
    devicePicker->setToolTip(connected ? qs(device->name) : qs(localized("Gerät wählen")));
    channels->showSlot(slot, connected ? device->channelNames : std::vector<std::string>{});
    if (mute->muted() != slot.isMuted)
        mute->setMuted(slot.isMuted);
}

void HardwareStrip::showClip(bool lit)
{
    clip->setLit(lit);
}

} // namespace ovelith
