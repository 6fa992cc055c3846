// The application object on the virtual system's manual clock: a whole
// session through the widgets with the mix checked in the recording, quit
// through the menu item; closing and reopening the window; and the window
// at its default size read back from rendered pixels.

#include "app/OvelithApplication.h"
#include "platform/CompanionDeviceUIDs.h"
#include "tests/support/SignalAnalysis.h"
#include "tests/ui/UiFixture.h"
#include "ui/ChannelPanel.h"
#include "ui/ConsoleLook.h"
#include "ui/ConsoleWindow.h"
#include "ui/HardwareStrip.h"
#include "ui/HeaderPanel.h"
#include "ui/PopupPicker.h"
#include "ui/PowerButton.h"
#include "ui/SystemAudioStrip.h"
#include "ui/controls/GainKnob.h"
#include "ui/controls/OutputMeter.h"
#include "ui/controls/SymbolButton.h"
#include "ui/controls/TransposeControl.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

using namespace ovelith;
using namespace ovelith::test;

namespace {

constexpr double microphoneHz = 440; // the virtual microphone's sine
constexpr float microphoneAmplitude = 0.25f;
constexpr double systemAudioHz = 1000;
constexpr float systemAudioAmplitude = 0.2f;
// Doubles as the number of frames in one second, so it has to match the rate of the recording.
constexpr double mixRate = 48000;

// The level of the tone at `frequency` in the last second of `recording`,
// relative to `amplitude`, in dB.
double levelDb(const std::vector<float>& recording, std::uint32_t channel, double frequency, double amplitude)
{
    // The recording is interleaved stereo, so half its size is the frame count: 288000 samples are
    // 144000 frames, and the window starts at frame 96000. A recording shorter than one second
    // would wrap the unsigned subtraction.
    const auto frames = static_cast<std::size_t>(mixRate);
    const std::size_t first = recording.size() / 2 - frames;
    const auto samples = channelSamples(recording, 2, channel, first, frames);
    // A tone at half the reference amplitude, 0.125 against 0.25, gives about -6 dB.
    return decibels(fitSine(samples, frequency, mixRate, first).amplitude / amplitude);
}

// Focuses the widget first, then sends the key `times` times; a count of zero or less sends
// nothing.
void pressKeys(QWidget* widget, Qt::Key key, int times)
{
    widget->setFocus();
    for (int press = 0; press < times; ++press)
        QTest::keyClick(widget, key);
}

// The rectangle of `panel`'s plate in the coordinates of `window`.
QRect plateIn(const MetalPanel* panel, const QWidget* window)
{
    // The plate is the panel without its shadow margins, rounded to whole pixels. `window` must be
    // an ancestor of `panel` for mapTo().
    return QRect(panel->mapTo(window, panel->plateRect().topLeft().toPoint()), panel->plateRect().size().toSize());
}

} // namespace

// Each test makes its own fixture before the application, so the application is destroyed first,
// while the virtual audio system still exists.
class ApplicationTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { applyConsoleLook(); }

    // Sets up both strips by mouse and keyboard, checks that the routing took the values over,
    // then measures the tones in the recorded mix. The quit at the end must leave no mixer
    // procedure behind.
    void aSessionThroughTheWidgetsThenQuitThroughTheMenu()
    {
        UiFixture fixture;
        const auto mixer = fixture.device(hal::kInternalMixerDeviceUID);
        // Plays the System Audio tone into the mixer device, set before the application starts the
        // mixer.
        fixture.audio().setInput(mixer, hal::SignalSource::sine(systemAudioHz, systemAudioAmplitude));
        OvelithApplication application;
        application.showWindow();
        UiFixture::settle();
        QVERIFY(application.routing().isRunning());

        // A strip on the microphone at -6 dB; System Audio at -3 dB, +5 semitones.
        auto& console = application.console();
        QTest::mouseClick(console.findChild<QAbstractButton*>("addInputButton"), Qt::LeftButton);
        UiFixture::settle();
        auto* strip = console.findChild<HardwareStrip*>();
        QVERIFY(strip);
        auto* device = strip->findChild<PopupPicker*>("devicePicker");
        // The item's index serves as the number of key presses, which relies on the picker
        // starting at its first row and moving one row per press.
        pressKeys(device, Qt::Key_Down, device->findText("Virtuelles Mikrofon"));
        // One press is 1 dB, so six presses give the -6 dB checked below.
        pressKeys(strip->findChild<GainKnob*>(), Qt::Key_Down, 6);
        auto* system = console.findChild<SystemAudioStrip*>();
        pressKeys(system->findChild<GainKnob*>(), Qt::Key_Down, 3);
        // The buttons are told apart by their symbol; five clicks on the plus make +5 semitones.
        for (auto* button : system->findChild<TransposeControl*>()->findChildren<SymbolButton*>()) {
            if (button->symbol() == Symbol::Plus) {
                for (int click = 0; click < 5; ++click)
                    QTest::mouseClick(button, Qt::LeftButton);
            }
        }
        UiFixture::settle();
        auto& routing = application.routing();
        QCOMPARE(routing.transposeSemitones(), 5);
        QCOMPARE(routing.systemGainDB(), -3.0);
        QCOMPARE(routing.hardwareSettings().size(), 1u);
        QCOMPARE(routing.hardwareSettings()[0].gainDB, -6.0);
        // One open capture shows that the microphone was started, not just stored as a strip
        // setting.
        QCOMPARE(routing.hardwareInputs().size(), 1u);

        // Room for three seconds, 144000 frames. The clock is moved by hand, so advance() produces
        // them without waiting in real time.
        fixture.audio().startRecording(mixer, static_cast<std::uint64_t>(mixRate * 3));
        fixture.audio().advance(3.0);
        const auto recording = fixture.audio().recording(mixer);
        // At least 139200 frames of two samples each. This also keeps the window in levelDb()
        // inside the recording.
        QVERIFY(recording.size() >= std::size_t(mixRate * 2.9) * 2);
        // Five semitones up multiply the frequency by about 1.335, so 1000 Hz becomes about 1335
        // Hz.
        const double transposedHz = systemAudioHz * std::pow(2.0, 5.0 / 12);
        for (std::uint32_t channel = 0; channel < 2; ++channel) {
            // Adding 6 cancels the expected level: anything between -7 and -5 dB passes.
            QVERIFY(std::abs(levelDb(recording, channel, microphoneHz, microphoneAmplitude) + 6) < 1);
            QVERIFY(std::abs(levelDb(recording, channel, transposedHz, systemAudioAmplitude) + 3) < 1.5);
            // The untransposed tone must be gone from the mix: below -40 dB is less than a
            // hundredth of its amplitude. Measuring the last second keeps the fade into the
            // transposition out of the result.
            QVERIFY(levelDb(recording, channel, systemAudioHz, systemAudioAmplitude) < -40);
        }

        // The menu item, then the event loop ends: the mixer's IO is stopped.
        QSignalSpy quitting(qApp, &QCoreApplication::aboutToQuit);
        auto* bar = application.window().menuBar();
        auto* menu = bar->actions().front()->menu();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(bar->actions().front()).center());
        // The menu has to be on screen before the click on its item, so this runs the event loop
        // until it is.
        QTRY_VERIFY(menu->isVisible());
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(&application.quitAction()).center());
        QCOMPARE(quitting.count(), 0); // posted, not run inside the click
        // Runs the posted quit and returns its exit code.
        QCOMPARE(QApplication::exec(), 0);
        QCOMPARE(quitting.count(), 1);
        QVERIFY(!routing.isRunning());
        // No registration means the procedure was destroyed as well, not merely stopped.
        QVERIFY(!routing.registration());
        // The clock goes on for half a second after the quit; an unchanged cycle count proves that
        // nothing runs on the mixer device any more.
        const auto cycles = fixture.audio().cycleCount(mixer);
        fixture.audio().advance(0.5);
        QCOMPARE(fixture.audio().cycleCount(mixer), cycles);
    }

    // A quit without any window must neither start the mixer nor report an error.
    void quittingBeforeTheWindowAppearedTouchesNoDevice()
    {
        UiFixture fixture;
        OvelithApplication application;
        application.requestQuit();
        // The request was made before the event loop ran, so it has to survive until exec()
        // starts. If it were lost, the test would hang here.
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!application.windowEverAppeared());
        QVERIFY(!application.routing().isRunning());
        QCOMPARE(fixture.audio().cycleCount(fixture.device(hal::kInternalMixerDeviceUID)), 0u);
        QVERIFY(!application.routing().errorMessage());
    }

    // Closing the window stops the audio but does not end the application, and the same
    // application object can show the window again.
    void closingStopsTheMixerReopeningStartsItAgain()
    {
        UiFixture fixture;
        OvelithApplication application;
        QSignalSpy quitting(qApp, &QCoreApplication::aboutToQuit);
        QVERIFY(!application.windowEverAppeared());
        application.showWindow();
        UiFixture::settle();
        QVERIFY(application.windowEverAppeared());
        QVERIFY(application.routing().isRunning());

        // Minimised is still shown: the mixer runs on.
        application.window().showMinimized();
        UiFixture::settle();
        QVERIFY(application.routing().isRunning());

        application.window().close();
        UiFixture::settle();
        QVERIFY(!application.routing().isRunning());
        // Closing also ends the watch on the device list, not just the mixer.
        QVERIFY(!application.view().deviceManager().isMonitoring());
        QCOMPARE(quitting.count(), 0);

        application.showWindow();
        UiFixture::settle();
        QVERIFY(application.window().isVisible());
        QVERIFY(application.routing().isRunning());
    }

    // Compares widget geometry with fixed sizes and gaps, and checks the header and channel panel
    // against the rendered pixels too, so that a plate painted elsewhere than its geometry says is
    // noticed.
    void theDefaultWindowMeetsTheLayoutRules()
    {
        UiFixture fixture;
        OvelithApplication application;
        application.showWindow();
        UiFixture::settle();
        auto& console = application.console();
        for (int strip = 0; strip < 2; ++strip)
            QTest::mouseClick(console.findChild<QAbstractButton*>("addInputButton"), Qt::LeftButton);
        UiFixture::settle();
        const QImage image = application.window().grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(application.window().size(), OvelithApplication::defaultWindowSize);
        // An image as large as the window means one pixel per window coordinate, which the scans
        // below rely on.
        QCOMPARE(image.size(), OvelithApplication::defaultWindowSize);
        QCOMPARE(application.window().objectName(), QStringLiteral("main"));
        QCOMPARE(application.window().windowTitle(), QStringLiteral("Ovelith"));
        // The window cannot be made smaller than its content's minimum.
        const QSize minimum = application.window().minimumSizeHint();
        QVERIFY(minimum.width() >= 1180 && minimum.height() >= 694 + application.window().menuBar()->height());

        // Plates found in the pixels: lighter than the window background.
        const QColor background = qRgb(19, 19, 19);
        // Red or green above 27 counts as plate: 19 for the background plus a margin of 8. Blue is
        // not looked at.
        const auto plate = [&](int x, int y) {
            const QColor pixel = image.pixelColor(x, y);
            return pixel.red() > background.red() + 8 || pixel.green() > background.green() + 8;
        };
        // The first plate pixel from each end of a line.
        const auto run = [&](QPoint start, QPoint end) {
            // Each comparison yields 0 or 1, so the step is -1, 0 or 1 per axis: (1, 0) for a scan
            // to the right, (0, 1) for one downwards. The line must be horizontal, vertical or
            // exactly diagonal, or the walk would miss its end.
            const QPoint step(
                (end.x() > start.x()) - (end.x() < start.x()), (end.y() > start.y()) - (end.y() < start.y()));
            // Without any plate pixel both results are `end`, so the comparisons with the geometry
            // fail instead of the loop running on.
            QPoint first = start;
            while (first != end && !plate(first.x(), first.y()))
                first += step;
            QPoint last = end;
            while (last != first && !plate(last.x(), last.y()))
                last -= step;
            return std::pair{first, last};
        };

        auto* window = &application.window();
        const QRect header = plateIn(console.header(), window);
        const QRect channels = plateIn(console.channelPanel(), window);
        const QPoint consoleOrigin = console.mapTo(window, QPoint());
        // Root padding 8; header and channel panel as wide as the window allows.
        QCOMPARE(header.left(), channels.left());
        QCOMPARE(header.right(), channels.right());
        QVERIFY(header.left() >= consoleOrigin.x() + 8);
        // The panel's shadow margin may lie inside the padding, so the plate itself can start
        // further in by up to that margin.
        QVERIFY(header.left() <= consoleOrigin.x() + 8 + MetalPanel::shadowMargins().left());
        // QRect::right() is the last pixel inside, hence the extra -1: in a console 1180 wide,
        // padding 8 puts it at 1171.
        QVERIFY(std::abs(header.right() - (console.width() - 1 - 8)) <= MetalPanel::shadowMargins().right());
        // Channel panel: 522 high; header: its 98-high meter plus 18 above and below.
        QCOMPARE(channels.height(), 522);
        QCOMPARE(header.height(), 134);
        // bottom() is inclusive too: a header ending at row 99 and a panel starting at row 104
        // have 4 free rows between them.
        QVERIFY(channels.top() - header.bottom() - 1 >= 4);

        // The pixels agree: scan across the header, down through the channel
        // panel beside the strips.
        const auto [headerLeft, headerRight]
            = run(QPoint(0, header.center().y()), QPoint(image.width() - 1, header.center().y()));
        // One pixel of tolerance covers the rounding of the plate rectangles.
        QVERIFY(std::abs(headerLeft.x() - header.left()) <= 1);
        QVERIFY(std::abs(headerRight.x() - header.right()) <= 1);
        const int scanX = channels.right() - 40;
        // Starts two rows below the header's plate, so that the first plate found is the channel
        // panel.
        const auto [panelTop, panelBottom] = run(QPoint(scanX, header.bottom() + 2), QPoint(scanX, image.height() - 1));
        QVERIFY(std::abs(panelTop.y() - channels.top()) <= 1);
        QVERIFY(std::abs(panelBottom.y() - channels.bottom()) <= 1);

        // Strips: 202 × 510 plates from the channel panel's top, 4 or more apart.
        std::vector<QRect> strips{plateIn(console.findChild<SystemAudioStrip*>(), window)};
        auto hardware = console.findChildren<HardwareStrip*>();
        // findChildren() promises no order from left to right, and the gap check below compares
        // neighbours. x() is relative to the parent, so the strips have to share one.
        std::sort(hardware.begin(), hardware.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
        for (auto* strip : hardware)
            strips.push_back(plateIn(strip, window));
        QCOMPARE(strips.size(), 3u);
        for (std::size_t index = 0; index < strips.size(); ++index) {
            QCOMPARE(strips[index].size(), QSize(202, 510));
            QVERIFY(strips[index].top() >= channels.top());
            QVERIFY(strips[index].top() <= channels.top() + MetalPanel::shadowMargins().top());
            if (index > 0)
                QVERIFY(strips[index].left() - strips[index - 1].right() - 1 >= 4);
        }
        QVERIFY(strips[0].left() - channels.left() <= MetalPanel::shadowMargins().left());

        // The add button's 100 × 106 plate sits centred beside the strips,
        // 28 after the last one.
        auto* addButton = console.findChild<QAbstractButton*>("addInputButton");
        // The visible plate is a panel inside the button, so that is measured rather than the
        // button itself.
        const QRect add = plateIn(addButton->findChild<MetalPanel*>(), window);
        QCOMPARE(add.size(), QSize(100, 106));
        QVERIFY(std::abs(add.center().y() - strips.back().center().y()) <= 1);
        QVERIFY(add.left() - strips.back().right() - 1 >= 28);

        // Header contents: the meter 248 × 98 at the trailing padding of 26,
        // the power switch 48 round, the monitoring column 205 wide.
        auto* meter = console.header()->findChild<OutputMeter*>();
        const QRect meterRect(meter->mapTo(window, QPoint()), meter->size());
        QCOMPARE(meterRect.size(), QSize(248, 98));
        // Both edges are inclusive, so their difference is the padding without a correction.
        QCOMPARE(header.right() - meterRect.right(), 26);
        QCOMPARE(meterRect.top() - header.top(), 18);
        QCOMPARE(console.header()->findChild<PowerButton*>()->circleRect().size(), QSizeF(48, 48));
        // The column is the picker's parent widget.
        QCOMPARE(console.header()->findChild<PopupPicker*>("monitoringPicker")->parentWidget()->width(), 205);
        // With no error to report, the status text takes no part in the layout.
        QVERIFY(!console.statusText()->isVisible());
    }
};

// Provides main() with a QApplication. The .moc include after it is needed because the Q_OBJECT
// class is defined in this source file.
QTEST_MAIN(ApplicationTest)
#include "ApplicationTest.moc"
