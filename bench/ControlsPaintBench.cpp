// One repaint of each console control at its layout size, as the window's
// refresh causes it: the widget is shown (offscreen), its input changes so
// the repaint has something to draw, and the event loop paints what the
// setter marked dirty into the backing store. Each control is its own
// window here; its window background is left out (the console's window
// paints that once, under everything), and EventLoopOnly shows what the
// loop and the backing store cost around any paint. The meter and the lamps repaint about 20
// times a second while the window is open, so their figures are what the
// console costs at rest.

#include "ui/controls/ClipIndicator.h"
#include "ui/controls/GainKnob.h"
#include "ui/controls/MetalPanel.h"
#include "ui/controls/MixerLED.h"
#include "ui/controls/MixerStyle.h"
#include "ui/controls/MuteButton.h"
#include "ui/controls/OutputMeter.h"
#include "ui/controls/TransposeControl.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace ovelith;

// Paints every region marked for update, as the next event-loop turn does.
void paintPending()
{
    QApplication::processEvents();
}

template <typename Widget> void showAt(Widget& widget, QSize size)
{
    widget.setAttribute(Qt::WA_NoSystemBackground);
    widget.resize(size);
    widget.show();
    paintPending(); // the first paint builds the caches
}

void EventLoopOnly(benchmark::State& state)
{
    QWidget empty;
    showAt(empty, OutputMeter::layoutSize);
    for (auto _ : state) {
        empty.update();
        paintPending();
    }
}
BENCHMARK(EventLoopOnly)->Unit(benchmark::kMicrosecond);

void OutputMeterRepaint(benchmark::State& state)
{
    OutputMeter meter;
    showAt(meter, OutputMeter::layoutSize);
    bool high = false;
    for (auto _ : state) {
        high = !high;
        meter.setRms(high ? 0.5f : 0.05f);
        paintPending();
    }
}
BENCHMARK(OutputMeterRepaint)->Unit(benchmark::kMicrosecond);

void MixerLEDRepaint(benchmark::State& state)
{
    MixerLED led(MixerStyle::red());
    showAt(led, led.sizeHint());
    for (auto _ : state) {
        led.setLit(!led.lit());
        paintPending();
    }
}
BENCHMARK(MixerLEDRepaint)->Unit(benchmark::kMicrosecond);

void ClipIndicatorRepaint(benchmark::State& state)
{
    ClipIndicator clip;
    showAt(clip, clip.sizeHint());
    for (auto _ : state) {
        clip.setLit(!clip.lit());
        paintPending();
    }
}
BENCHMARK(ClipIndicatorRepaint)->Unit(benchmark::kMicrosecond);

// A strip's panel repainted from its cache, as under a lamp or meter refresh.
void MetalPanelRepaint(benchmark::State& state)
{
    MetalPanel panel;
    showAt(panel, QSize(202, 510));
    for (auto _ : state) {
        panel.update();
        paintPending();
    }
}
BENCHMARK(MetalPanelRepaint)->Unit(benchmark::kMicrosecond);

// The first paint at a new size: the whole plate and its shadow are drawn.
void MetalPanelFirstPaint(benchmark::State& state)
{
    MetalPanel panel;
    showAt(panel, QSize(202, 510));
    bool taller = false;
    for (auto _ : state) {
        taller = !taller;
        panel.resize(202, taller ? 511 : 510);
        paintPending();
    }
}
BENCHMARK(MetalPanelFirstPaint)->Unit(benchmark::kMicrosecond);

void GainKnobRepaint(benchmark::State& state)
{
    GainKnob knob(QStringLiteral("System Audio"));
    showAt(knob, knob.sizeHint());
    double value = 0;
    for (auto _ : state) {
        value = value > 10 ? -50 : value + 1;
        knob.setValue(value);
        paintPending();
    }
}
BENCHMARK(GainKnobRepaint)->Unit(benchmark::kMicrosecond);

void TransposeControlRepaint(benchmark::State& state)
{
    TransposeControl control;
    showAt(control, control.sizeHint());
    int value = 0;
    for (auto _ : state) {
        value = value >= 12 ? -12 : value + 1;
        control.setValue(value);
        paintPending();
    }
}
BENCHMARK(TransposeControlRepaint)->Unit(benchmark::kMicrosecond);

void MuteButtonRepaint(benchmark::State& state)
{
    MuteButton button(QStringLiteral("System Audio"));
    showAt(button, QSize(166, button.sizeHint().height()));
    for (auto _ : state) {
        button.setMuted(!button.muted());
        paintPending();
    }
}
BENCHMARK(MuteButtonRepaint)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
