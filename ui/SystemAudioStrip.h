#pragma once
// The fixed System Audio strip: clip lamp, gain knob, transpose and mute,
// bound to the routing engine's settings.
//
// Threads: main thread only.

#include "ui/StripPanel.h"

namespace ovelith {

class ClipIndicator;
class GainKnob;
class MixerRouting;
class MuteButton;
class TransposeControl;

class SystemAudioStrip : public StripPanel {
    Q_OBJECT
public:
    explicit SystemAudioStrip(MixerRouting& routing, QWidget* parent = nullptr);

    void showClip(bool lit);

private:
    void showSettings();

    MixerRouting& routing;
    ClipIndicator* clip;
    GainKnob* knob;
    TransposeControl* transpose;
    MuteButton* mute;
};

} // namespace ovelith
