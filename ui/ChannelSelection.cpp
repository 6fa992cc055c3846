/*
 * Shows the channel mode and channels of one slot and reports the user's picks. It keeps no slot
 * of its own: a pick only leaves as a signal, and showSlot later sets the texts, entries and
 * visibility anew from the slot and channel names it is given.
 */
#include "ui/ChannelSelection.h"

#include "platform/Localization.h"
#include "ui/PopupPicker.h"
#include "ui/QtText.h"
#include "ui/controls/MixerStyle.h"

#include <QBoxLayout>
#include <QLabel>

namespace ovelith {

namespace {

// A picker with its title shown before it.
QHBoxLayout* titledRow(QLabel* title, PopupPicker* picker)
{
    // The row starts without a parent; the caller's addLayout adopts it. The shared minimum width
    // of the titles lets the pickers start at the same x as long as the titles fit in it.
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    title->setBuddy(picker);
    title->setMinimumWidth(48);
    row->addWidget(title);
    row->addWidget(picker, 1);
    return row;
}

} // namespace

ChannelSelection::ChannelSelection(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(height);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    monoText = new QLabel(qs(localized("Mono")), this);
    monoText->setFont(MixerStyle::font(11));
    monoText->setAlignment(Qt::AlignCenter);
    monoText->setObjectName(QStringLiteral("monoText"));
    modeLabel = new QLabel(qs(localized("Modus")), this);
    modePicker = new PopupPicker(this);
    modePicker->setObjectName(QStringLiteral("modePicker"));
    auto* modeRow = titledRow(modeLabel, modePicker);
    // The mono text shares the row with the mode title and picker. Hidden widgets take no room in
    // a box layout, so whichever showSlot leaves visible gets the full width.
    modeRow->insertWidget(0, monoText, 1);
    column->addLayout(modeRow);

    // Has no text yet because the title depends on the mode, which showSlot knows.
    leftLabel = new QLabel(this);
    leftPicker = new PopupPicker(this);
    leftPicker->setObjectName(QStringLiteral("leftPicker"));
    column->addLayout(titledRow(leftLabel, leftPicker));

    rightLabel = new QLabel(qs(localized("Rechts")), this);
    rightPicker = new PopupPicker(this);
    rightPicker->setObjectName(QStringLiteral("rightPicker"));
    auto* rightRow = titledRow(rightLabel, rightPicker);
    centredText = new QLabel(qs(localized("Mittig auf beiden Seiten")), this);
    centredText->setObjectName(QStringLiteral("centredText"));
    centredText->setFont(MixerStyle::font(10));
    centredText->setFixedHeight(25);
    centredText->setAlignment(Qt::AlignCenter);
    centredText->setForegroundRole(QPalette::PlaceholderText);
    rightRow->addWidget(centredText, 1);
    column->addLayout(rightRow);
    column->addStretch(1);

    connect(
        modePicker, &PopupPicker::picked, this, [this](const QVariant& value) { emit stereoPicked(value.toBool()); });
    connect(leftPicker, &PopupPicker::picked, this, [this](const QVariant& value) { emit leftPicked(value.toUInt()); });
    connect(
        rightPicker, &PopupPicker::picked, this, [this](const QVariant& value) { emit rightPicked(value.toUInt()); });
}

void ChannelSelection::showSlot(const HardwareInputSlot& slot, const std::vector<std::string>& names)
{
    // One channel name and a mono slot give the plain text. One name with a stereo slot keeps the
    // picker, so that the user can still switch back to mono; so does an empty list.
    const bool plainMono = names.size() == 1 && !slot.isStereo;
    monoText->setVisible(plainMono);
    modeLabel->setVisible(!plainMono);
    modePicker->setVisible(!plainMono);
    modePicker->setEntries(
        {{qs(localized("Mono")), false}, {qs(localized("Stereo")), true, names.size() >= 2}}, slot.isStereo);
    // The mode needs only a chosen device, the channels need its names. A slot whose device is
    // unplugged therefore keeps its mode picker enabled while both channel pickers are disabled.
    modePicker->setEnabled(slot.deviceUID.has_value());

    leftLabel->setText(slot.isStereo ? qs(localized("Links")) : qs(localized("Eingang")));
    leftPicker->setEntries(channelEntries(names, slot.leftChannel), QVariant::fromValue(slot.leftChannel));
    leftPicker->setEnabled(!names.empty());

    rightLabel->setVisible(slot.isStereo);
    rightPicker->setVisible(slot.isStereo);
    centredText->setVisible(!slot.isStereo);
    // Filled in mono too, though hidden, so the entries are already right when the slot turns
    // stereo.
    rightPicker->setEntries(channelEntries(names, slot.rightChannel), QVariant::fromValue(slot.rightChannel));
    rightPicker->setEnabled(!names.empty());
}

} // namespace ovelith
