#pragma once
// One hardware input strip: title with its remove button, clip lamp, gain
// knob, device picker, channel selection and mute key. It shows a slot and
// hands every edit back as the whole changed slot.
//
// Threads: main thread only.

#include "devices/AudioInputDevice.h"
#include "ui/HardwareInputSlot.h"
#include "ui/StripPanel.h"

#include <vector>

class QLabel;

namespace ovelith {

class ChannelSelection;
class ClipIndicator;
class GainKnob;
class MuteButton;
class PopupPicker;
class SymbolButton;

class HardwareStrip : public StripPanel {
    Q_OBJECT
public:
    explicit HardwareStrip(const HardwareInputSlot& slot, QWidget* parent = nullptr);

    const QUuid& slotID() const { return slot.id; }
    // The key of the strip's clip lamp.
    std::string clipKey() const { return "device:" + slot.stripID(); }
    void showSlot(const HardwareInputSlot& slot, const std::vector<AudioInputDevice>& devices);
    void showClip(bool lit);

signals:
    void edited(const ovelith::HardwareInputSlot& slot);
    void removeRequested(const QUuid& id);

private:
    void edit(const std::function<void(HardwareInputSlot&)>& change);

    HardwareInputSlot slot;
    QLabel* title;
    SymbolButton* removeButton;
    ClipIndicator* clip;
    GainKnob* knob;
    QLabel* deviceLabel;
    PopupPicker* devicePicker;
    ChannelSelection* channels;
    MuteButton* mute;
};

} // namespace ovelith
