// The window's model on the virtual system's manual clock: the observers'
// firing rules, the clip lamps, the start task, the hooks and the status
// messages.

#include "ui/ContentView.h"
#include "platform/CompanionDeviceUIDs.h"
#include "tests/ui/UiFixture.h"

#include <QSignalSpy>
#include <QTest>

#include <chrono>

using namespace ovelith;
using namespace ovelith::test;
using namespace std::chrono_literals;

namespace {

// A window model on a fixture, with a clock the test moves.
struct Console {
    explicit Console(UiFixture& owner)
        : fixture(owner),
          view(*owner.routing, nullptr, [this] { return now; }),
          restarts(owner.routing.get(), &MixerRouting::isRunningChanged)
    {
    }

    // Opens the window with the permission granted and waits for the
    // hand-over to the running mixer.
    void open()
    {
        view.appear();
        UiFixture::settle();
        QVERIFY2(fixture.routing->isRunning(), fixture.routing->errorMessage().value_or("").c_str());
    }

    // Adds a slot and applies `edit` to it in the same turn.
    HardwareInputSlot& addSlot(const std::function<void(HardwareInputSlot&)>& edit)
    {
        view.addSlot();
        auto slot = view.hardwareInputSlots().back();
        edit(slot);
        view.updateSlot(slot);
        return const_cast<HardwareInputSlot&>(view.hardwareInputSlots().back());
    }

    void refreshAt(std::chrono::milliseconds time)
    {
        now = start + time;
        view.refreshMeters();
    }

    UiFixture& fixture;
    const ContentView::TimePoint start = std::chrono::steady_clock::now();
    ContentView::TimePoint now = start;
    ContentView view;
    QSignalSpy restarts; // every restart emits isRunning false, then true
};

} // namespace

class ContentViewTest : public QObject {
    Q_OBJECT

private slots:
    void nothingRunsForTheInitialValuesAndABurstIsOnePass()
    {
        UiFixture fixture;
        Console console(fixture);
        console.view.deviceManager().startMonitoring();
        fixture.routing->startAndReportError();
        UiFixture::settle(); // the running flag changed: one hand-over
        console.restarts.clear();

        // A slot, its device, its gain and a second gain, all in one turn.
        console.addSlot([](HardwareInputSlot& slot) { slot.deviceUID = std::string(kMicrophone); });
        auto slot = console.view.hardwareInputSlots().back();
        slot.gainDB = -6;
        console.view.updateSlot(slot);
        slot.gainDB = -9;
        console.view.updateSlot(slot);
        QCOMPARE(console.restarts.count(), 0); // nothing before the pass
        UiFixture::settle();
        // One restart for the strip, one for the capture: the pass ran once.
        QCOMPARE(console.restarts.count(), 4);
        QCOMPARE(fixture.routing->hardwareSettings().size(), 1u);
        QCOMPARE(fixture.routing->hardwareSettings()[0].gainDB, -9.0);

        // Values equal to the seen ones run nothing; a gain never restarts.
        console.restarts.clear();
        console.view.setMonitoringDeviceUID(std::nullopt);
        slot.gainDB = -3;
        console.view.updateSlot(slot);
        UiFixture::settle();
        QCOMPARE(console.restarts.count(), 0);
        QCOMPARE(fixture.routing->hardwareSettings()[0].gainDB, -3.0);
    }

    void slotsBecomeStripsAndTheirDevicesCaptures()
    {
        UiFixture fixture;
        Console console(fixture);
        console.open();
        const auto first = console.addSlot([](HardwareInputSlot& slot) { slot.deviceUID = std::string(kInterface); });
        console.addSlot([](HardwareInputSlot& slot) {
            slot.deviceUID = std::string(kInterface);
            slot.leftChannel = 3;
            slot.rightChannel = 1;
        });
        console.addSlot([](HardwareInputSlot&) {}); // no device: no strip
        UiFixture::settle();

        // Two slots on one device: one capture, two strips; mono takes its
        // one channel twice.
        QCOMPARE(console.view.selectedDevices().size(), 1u);
        QCOMPARE(fixture.routing->hardwareInputs().size(), 1u);
        const auto& strips = fixture.routing->hardwareSettings();
        QCOMPARE(strips.size(), 2u);
        QCOMPARE(strips[0].id, first.stripID());
        QCOMPARE(strips[1].left, 3u);
        QCOMPARE(strips[1].right, 3u);
        QCOMPARE(QString::fromStdString(first.stripID()), first.id.toString(QUuid::WithoutBraces).toUpper());

        // Unplugged: the slot stays and keeps its strip; the capture goes.
        fixture.audio().removeDevice(fixture.device(kInterface));
        UiFixture::settle();
        QCOMPARE(console.view.hardwareInputSlots().size(), 3u);
        QVERIFY(console.view.selectedDevices().empty());
        QVERIFY(fixture.routing->hardwareInputs().empty());
        QCOMPARE(fixture.routing->hardwareSettings().size(), 2u);
        QCOMPARE(fixture.routing->hardwareSettings()[0].deviceUID, std::string(kInterface));
    }

    void clipLampsHoldForOneSecondAndGoDarkWhenStopped()
    {
        UiFixture fixture;
        Console console(fixture);
        fixture.audio().setInput(fixture.device(hal::kInternalMixerDeviceUID), hal::SignalSource::sine(440, 0.5f));
        console.open();
        fixture.routing->setSystemGainDB(20);
        fixture.audio().advance(0.05);
        console.refreshAt(0ms);
        QVERIFY(console.view.clipped("system"));
        QVERIFY(console.view.clipped("output"));
        QVERIFY(console.view.outputRMS() > 1.0f);
        QVERIFY(!console.view.clipped("device:X"));

        // Quiet from here on (the fade-out may clip once more, before 100 ms).
        fixture.routing->setSystemPlaybackEnabled(false);
        fixture.audio().advance(0.05);
        console.refreshAt(100ms);
        fixture.audio().advance(0.05);
        console.refreshAt(1050ms);
        QVERIFY(console.view.clipped("system")); // held from 100 ms
        console.refreshAt(1100ms);
        QVERIFY(!console.view.clipped("system"));

        // A clip at every refresh keeps the lamp lit without a gap.
        fixture.routing->setSystemPlaybackEnabled(true);
        for (auto time = 1200ms; time < 4000ms; time += 400ms) {
            fixture.audio().advance(0.02);
            console.refreshAt(time);
            QVERIFY(console.view.clipped("system"));
        }

        // Stopped: dark lamps, silent meter, whatever the lamps held.
        fixture.routing->stopAndReportError();
        UiFixture::settle();
        QVERIFY(!console.view.clipped("system"));
        QVERIFY(!console.view.clipped("output"));
        QCOMPARE(console.view.outputRMS(), 0.0f);
    }

    void theMonitoringCheckRunsAtOnceThenAtMostEverySecond()
    {
        UiFixture fixture;
        Console console(fixture);
        console.view.deviceManager().startMonitoring();
        fixture.routing->startAndReportError();
        console.view.setMonitoringDeviceUID(std::string(kHeadphones));
        UiFixture::settle();
        const auto first = fixture.routing->monitoringOutput();
        QVERIFY(first);

        // Each check follows a changed rate with a new monitoring output.
        const auto headphones = fixture.device(kHeadphones);
        fixture.audio().setNominalSampleRate(headphones, 48000);
        console.refreshAt(0ms);
        const auto second = fixture.routing->monitoringOutput();
        QVERIFY(second && second != first);
        fixture.audio().setNominalSampleRate(headphones, 44100);
        console.refreshAt(900ms);
        QCOMPARE(fixture.routing->monitoringOutput(), second);
        console.refreshAt(1000ms);
        QVERIFY(fixture.routing->monitoringOutput() != second);
    }

    void theStartTaskWaitsForThePermissionAndIsAbandoned()
    {
        UiFixture fixture;
        fixture.audio().setPermissionAnswer(hal::PermissionAnswer::wait);
        Console console(fixture);
        console.view.appear();
        UiFixture::settle();
        QVERIFY(fixture.routing->isStarting());
        const auto task = console.view.startTask();
        console.view.setMixerEnabled(true); // waits already: nothing
        QCOMPARE(console.view.startTask(), task);
        QCOMPARE(fixture.audio().waitingPermissionRequests(), 1u);

        console.view.setMixerEnabled(false);
        QVERIFY(task->isCancelled());
        QVERIFY(!console.view.startTask());
        fixture.audio().releasePermission(true);
        UiFixture::settle();
        QVERIFY(!fixture.routing->isRunning());
        QVERIFY(!fixture.routing->isStarting());
    }

    void closingStopsAndReopeningRestarts()
    {
        UiFixture fixture;
        Console console(fixture);
        QSignalSpy refreshes(&console.view, &ContentView::metersRefreshed);
        console.open();
        QVERIFY(console.view.deviceManager().isMonitoring());
        QVERIFY(refreshes.count() >= 1); // the loop's first refresh

        console.view.disappear();
        UiFixture::settle();
        QVERIFY(!fixture.routing->isRunning());
        QVERIFY(!console.view.deviceManager().isMonitoring());
        refreshes.clear();
        QTest::qWait(200); // the loop has ended
        QCOMPARE(refreshes.count(), 0);

        console.open();
        QVERIFY(fixture.routing->registration().has_value());
        QTest::qWait(300); // the loop runs again, about every 50 ms
        QVERIFY(refreshes.count() >= 3);
    }

    void statusMessagesInTheirOrder()
    {
        UiFixture fixture;
        fixture.audio().removeDevice(fixture.device(hal::kInternalMixerDeviceUID));
        Console console(fixture);
        QSignalSpy changes(&console.view, &ContentView::statusMessagesChanged);
        console.view.setMonitoringDeviceUID("gone");
        console.view.appear();
        UiFixture::settle();
        const auto messages = console.view.statusMessages();
        QCOMPARE(messages.size(), 3u);
        QVERIFY(messages[0].starts_with("Audio konnte nicht gestartet werden: "));
        QCOMPARE(messages[1], std::string("Mixer-Gerät nicht verfügbar"));
        QCOMPARE(messages[2], std::string("Monitoring-Gerät nicht verbunden"));
        QVERIFY(changes.count() >= 1);

        console.view.setMonitoringDeviceUID(std::nullopt);
        UiFixture::settle();
        QCOMPARE(console.view.statusMessages().size(), 2u);
    }
};

QTEST_MAIN(ContentViewTest)
#include "ContentViewTest.moc"
