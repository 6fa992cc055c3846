#pragma once
// A hardware strip's choice of channels: the mode (mono or stereo, or the
// plain text "Mono" for a one-channel device), then the left or single
// channel, then the right channel or the note that mono feeds both sides.
//
// Threads: main thread only.

#include "ui/HardwareInputSlot.h"

#include <QWidget>

#include <string>
#include <vector>

class QLabel;

namespace ovelith {

class PopupPicker;

class ChannelSelection : public QWidget {
    Q_OBJECT
public:
    static constexpr int height = 112;

    explicit ChannelSelection(QWidget* parent = nullptr);

    // `names`: the connected device's channel names; empty when unconnected.
    void showSlot(const HardwareInputSlot& slot, const std::vector<std::string>& names);

signals:
    void stereoPicked(bool stereo);
    void leftPicked(std::uint32_t channel);
    void rightPicked(std::uint32_t channel);

private:
    QLabel* monoText;
    QLabel* modeLabel;
    PopupPicker* modePicker;
    QLabel* leftLabel;
    PopupPicker* leftPicker;
    QLabel* rightLabel;
    PopupPicker* rightPicker;
    QLabel* centredText;
};

} // namespace ovelith
