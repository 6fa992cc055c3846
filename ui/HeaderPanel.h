#pragma once
// The header across the top of the console: logo and product name, the
// power switch with the mixer's state, the monitoring column (output picker
// and volume) and the output meter.
//
// Threads: main thread only.

#include "ui/controls/MetalPanel.h"

class QLabel;
class QSlider;

namespace ovelith {

class ContentView;
class MixerLED;
class OutputMeter;
class PopupPicker;
class PowerButton;

class HeaderPanel : public MetalPanel {
    Q_OBJECT
public:
    HeaderPanel(ContentView& view, QWidget* parent = nullptr);

    // Shows the meter and its clip lamp; repaints nothing else.
    void showMeters();

private:
    void showMixerState();
    void showMonitoring();
    void showMonitoringGain();

    ContentView& view;
    PowerButton* power;
    MixerLED* stateLED;
    QLabel* stateText;
    PopupPicker* monitoringPicker;
    QSlider* monitoringSlider;
    QLabel* monitoringGainText;
    OutputMeter* meter;
};

} // namespace ovelith
