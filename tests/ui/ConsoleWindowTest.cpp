// The console window through its widgets, on the offscreen platform with
// real input events: strips added and removed, the pickers' entries, the
// power button's states, the monitoring volume and the status text.

#include "ui/ConsoleWindow.h"
#include "platform/CompanionDeviceUIDs.h"
#include "tests/ui/UiFixture.h"
#include "ui/ChannelPanel.h"
#include "ui/ConsoleLook.h"
#include "ui/ContentView.h"
#include "ui/HardwareStrip.h"
#include "ui/HeaderPanel.h"
#include "ui/PopupPicker.h"
#include "ui/controls/ClipIndicator.h"
#include "ui/controls/MixerLED.h"
#include "ui/controls/OutputMeter.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QPaintEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTest>

#include <algorithm>

using namespace ovelith;
using namespace ovelith::test;

namespace {

// A shown console window on a fixture.
struct ShownConsole {
    // Lays the window out at its ideal size and lets events settle, so tests can read geometry and
    // visibility straight after construction.
    explicit ShownConsole(UiFixture& fixture) : view(*fixture.routing), window(view)
    {
        window.resize(ConsoleWindow::idealContentSize);
        window.show();
        UiFixture::settle();
    }

    // Ends the program when the name or type does not match, so callers use the result without a
    // null check.
    template <typename T> T* child(const char* name) const
    {
        auto* found = window.findChild<T*>(QString::fromLatin1(name));
        if (!found)
            qFatal("no child %s", name);
        return found;
    }

    // The hardware strips, left to right.
    std::vector<HardwareStrip*> strips() const
    {
        // findChildren follows the object tree, not the screen, so hidden strips are dropped and
        // the rest sorted by x. Indexes into the result are therefore positions on screen, and
        // change when a strip is removed.
        auto list = window.findChildren<HardwareStrip*>();
        list.removeIf([](HardwareStrip* strip) { return !strip->isVisible(); });
        std::sort(list.begin(), list.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
        return {list.begin(), list.end()};
    }

    QStringList stripTitles() const
    {
        QStringList titles;
        for (auto* strip : strips())
            titles << strip->findChild<QLabel*>(QStringLiteral("stripTitle"))->text();
        return titles;
    }

    // Settles after the click, so the new strip is there and laid out when this returns.
    void clickAdd() const
    {
        QTest::mouseClick(child<QAbstractButton>("addInputButton"), Qt::LeftButton);
        UiFixture::settle();
    }

    // Includes entries that are not devices, such as the prompt at index 0 of the device picker.
    static QStringList titles(const PopupPicker* picker)
    {
        QStringList list;
        for (int index = 0; index < picker->count(); ++index)
            list << picker->itemText(index);
        return list;
    }

    // Declared before the window, which is built on it and so must be destroyed first.
    ContentView view;
    ConsoleWindow window;
};

// Chooses the entry titled `title` with the keyboard, as a user does.
void pickWithKeys(PopupPicker* picker, const QString& title)
{
    // A missing title fails here. QVERIFY2 returns from this function only: the calling test goes
    // on with the failure recorded.
    const int target = picker->findText(title);
    QVERIFY2(target >= 0, qPrintable(title));
    picker->setFocus();
    // One key press per round, towards the target: from index 0 to "Virtuelles Mikrofon" at index
    // 3 that is three times Down when each press moves one entry.
    while (picker->currentIndex() != target) {
        const int before = picker->currentIndex();
        QTest::keyClick(picker, before < target ? Qt::Key_Down : Qt::Key_Up);
        // A press that moves nothing would otherwise loop for ever.
        QVERIFY(picker->currentIndex() != before);
    }
    UiFixture::settle();
}

} // namespace

// Each test builds its own fixture and then a console on it, so no state passes between tests and
// the console goes before the fixture it refers to. The expected texts are the German ones the
// window shows.
class ConsoleWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the tests, so the look is in place before the first window is
    // built.
    void initTestCase() { applyConsoleLook(); }

    void stripsAreAddedAndRemovedAndNumbersNeverReused()
    {
        UiFixture fixture;
        ShownConsole console(fixture);
        QVERIFY(console.strips().empty());
        // Six strips are enough to overflow the view, which the scrolling checks below need.
        for (int count = 0; count < 6; ++count)
            console.clickAdd();
        QCOMPARE(
            console.stripTitles(), QStringList({"Input 1", "Input 2", "Input 3", "Input 4", "Input 5", "Input 6"}));
        // Scrolled so that the add button ends the view.
        auto* scroller = console.window.channelPanel()->scroller();
        // Without room to scroll, the next comparison would hold trivially as 0 == 0.
        QVERIFY(scroller->horizontalScrollBar()->maximum() > 0);
        QCOMPARE(scroller->horizontalScrollBar()->value(), scroller->horizontalScrollBar()->maximum());
        auto* add = console.window.channelPanel()->addInputElement();
        // The button's right edge, taken into viewport coordinates, must fall exactly on the
        // viewport's right edge.
        QCOMPARE(add->mapTo(scroller->viewport(), QPoint(add->width(), 0)).x(), scroller->viewport()->width());

        // Removing Input 2 keeps the others with their settings; no scroll.
        auto slotList = console.view.hardwareInputSlots();
        // Index 2 is Input 3. Once Input 2 is gone it stands at index 1, where the gain is looked
        // for below: settings must move with their strip and not stay with the position.
        slotList[2].gainDB = -7;
        console.view.setHardwareInputSlots(slotList);
        // Scrolled back to the start, so that a removal that scrolled to the end would show.
        scroller->horizontalScrollBar()->setValue(0);
        QTest::mouseClick(console.strips()[1]->findChild<QAbstractButton*>("removeButton"), Qt::LeftButton);
        UiFixture::settle();
        QCOMPARE(console.stripTitles(), QStringList({"Input 1", "Input 3", "Input 4", "Input 5", "Input 6"}));
        QCOMPARE(console.view.hardwareInputSlots()[1].gainDB, -7.0);
        QCOMPARE(scroller->horizontalScrollBar()->value(), 0);
        console.clickAdd();
        // Five strips are left at this point, so a number taken from the count would give 6, and
        // one filling the gap would give 2.
        QCOMPARE(console.stripTitles().last(), QStringLiteral("Input 7"));
    }

    void pickersListDevicesChannelsAndWhatIsGone()
    {
        UiFixture fixture;
        ShownConsole console(fixture);
        console.clickAdd();
        auto* strip = console.strips()[0];
        auto* device = strip->findChild<PopupPicker*>("devicePicker");
        // The prompt comes first, then the devices. The prompt's ellipsis is absent from the
        // tooltip.
        QCOMPARE(ShownConsole::titles(device),
            QStringList({"Gerät wählen …", "Quorvane Internal Device", "Virtuelles Interface", "Virtuelles Mikrofon"}));
        QCOMPARE(device->toolTip(), QStringLiteral("Gerät wählen"));
        auto* left = strip->findChild<PopupPicker*>("leftPicker");
        auto* mode = strip->findChild<PopupPicker*>("modePicker");
        // Without a device there are no channels to choose from, so both pickers are locked.
        QVERIFY(!left->isEnabled());
        QVERIFY(!mode->isEnabled());

        // The microphone has one channel: plain "Mono".
        pickWithKeys(device, "Virtuelles Mikrofon");
        QCOMPARE(console.view.hardwareInputSlots()[0].deviceUID, std::optional<std::string>("virtual-microphone"));
        // With a single channel a plain label takes the place of the mode picker, as stereo is no
        // choice here.
        QVERIFY(strip->findChild<QLabel*>("monoText")->isVisible());
        QVERIFY(!mode->isVisible());
        QCOMPARE(ShownConsole::titles(left), QStringList({"Eingang 1"}));

        // The interface: named channels and an unnamed one; stereo.
        pickWithKeys(device, "Virtuelles Interface");
        QVERIFY(mode->isVisible() && mode->isEnabled());
        // A named channel shows its number and name; one without a name falls back to "Eingang"
        // and its number.
        QCOMPARE(ShownConsole::titles(left), QStringList({"1 · Mic 1", "2 · Mic 2", "3 · Line 3", "Eingang 4"}));
        QVERIFY(strip->findChild<QLabel*>("centredText")->isVisible());
        pickWithKeys(mode, "Stereo");
        QVERIFY(console.view.hardwareInputSlots()[0].isStereo);
        auto* right = strip->findChild<PopupPicker*>("rightPicker");
        QVERIFY(right->isVisible());
        pickWithKeys(right, "Eingang 4");
        // Titles count channels from 1, the slot from 0: "Eingang 4" is stored as 3.
        QCOMPARE(console.view.hardwareInputSlots()[0].rightChannel, 3u);
        // The choice must also have reached the routing, not just the view's slot.
        QCOMPARE(console.view.routing().hardwareSettings().at(0).right, 3u);

        // Unplugged: the stored choice stays, marked, and the channels lock.
        fixture.audio().removeDevice(fixture.device(kInterface));
        // The pickers are read after the removal has worked its way through the event queue.
        UiFixture::settle();
        QCOMPARE(device->currentText(), QStringLiteral("Nicht verbunden"));
        // The missing device gets an entry of its own after the others, so that the picker can
        // still show a selection.
        QCOMPARE(ShownConsole::titles(device).last(), QStringLiteral("Nicht verbunden"));
        QVERIFY(!left->isEnabled());
        // The stored channel 3 survives, but is now shown by number and marked as not available.
        QCOMPARE(right->currentText(), QStringLiteral("Eingang 4 nicht verfügbar"));
        QVERIFY(mode->isEnabled()); // a device is still chosen
    }

    void thePowerButtonShowsStartingOnAndOff()
    {
        UiFixture fixture;
        // Held back before the console is built, because the mixer is already starting when the
        // window appears: the state below is reached without a click.
        fixture.audio().setPermissionAnswer(hal::PermissionAnswer::wait);
        ShownConsole console(fixture);
        auto* power = console.child<QAbstractButton>("powerButton");
        auto* text = console.child<QLabel>("mixerStateText");
        auto* led = console.child<MixerLED>("mixerLED");
        QCOMPARE(text->text(), QStringLiteral("Startet …"));
        QVERIFY(led->lit());
        QCOMPARE(power->accessibleDescription(), QStringLiteral("Startet"));

        // Pressed while starting: off, and the late answer starts nothing.
        QTest::mouseClick(power, Qt::LeftButton);
        UiFixture::settle();
        QCOMPARE(text->text(), QStringLiteral("Aus"));
        QVERIFY(!led->lit());
        // Permission is granted only now, after the user has switched off. The grant belongs to
        // the abandoned start and must not bring the mixer up.
        fixture.audio().releasePermission(true);
        UiFixture::settle();
        QVERIFY(!console.view.routing().isRunning());

        // From here on a start is answered at once, so one click and one settle lead to "Ein".
        fixture.audio().setPermissionAnswer(hal::PermissionAnswer::grant);
        QTest::mouseClick(power, Qt::LeftButton);
        UiFixture::settle();
        QCOMPARE(text->text(), QStringLiteral("Ein"));
        QVERIFY(led->lit());
        QCOMPARE(power->accessibleDescription(), QStringLiteral("Ein"));
        // The same button switches a running mixer off again.
        QTest::mouseClick(power, Qt::LeftButton);
        UiFixture::settle();
        QVERIFY(!console.view.routing().isRunning());
    }

    void theMonitoringColumnShowsItsChoiceAndTruncatedGain()
    {
        UiFixture fixture;
        ShownConsole console(fixture);
        auto* picker = console.child<PopupPicker>("monitoringPicker");
        QCOMPARE(ShownConsole::titles(picker),
            QStringList({"Monitoring aus", "Virtueller Kopfhörer", "Virtueller Lautsprecher", "Virtuelles Interface"}));
        QCOMPARE(picker->toolTip(), QStringLiteral("Monitoring-Ausgang wählen"));
        pickWithKeys(picker, "Virtueller Kopfhörer");
        // With a device chosen the tooltip gives its name in place of the prompt.
        QCOMPARE(picker->toolTip(), QStringLiteral("Virtueller Kopfhörer"));
        QVERIFY(console.view.routing().monitoringOutput());

        auto* text = console.child<QLabel>("monitoringGainText");
        QCOMPARE(text->text(), QStringLiteral("-12 dB"));
        auto* slider = console.child<QSlider>("monitoringSlider");
        slider->setFocus();
        // One arrow key press is a step of 1 dB: from -12 to -13.
        QTest::keyClick(slider, Qt::Key_Left);
        QCOMPARE(console.view.routing().monitoringGainDB(), -13.0);
        QCOMPARE(text->text(), QStringLiteral("-13 dB"));
        // The text cuts the fraction off towards zero: -59.5 shows -59, where rounding away from
        // zero would give -60. -0.5 must read "0 dB", without a minus sign.
        for (const auto& [db, shown] : {std::pair{-59.5, "-59 dB"}, {-0.5, "0 dB"}, {-60.0, "-60 dB"}}) {
            console.view.routing().setMonitoringGainDB(db);
            // No events are processed in between, so the text has to follow the gain within the
            // call.
            QCOMPARE(text->text(), QString::fromUtf8(shown));
        }

        // Unplugged: kept as "Nicht verbunden", and the status says so.
        auto* status = console.window.statusText();
        // Hidden beforehand, which ties the message below to the unplugging.
        QVERIFY(!status->isVisible());
        fixture.audio().removeDevice(fixture.device(kHeadphones));
        UiFixture::settle();
        QCOMPARE(picker->currentText(), QStringLiteral("Nicht verbunden"));
        // The picker keeps the choice while the routing has no output for it.
        QVERIFY(!console.view.routing().monitoringOutput());
        QVERIFY(status->isVisible());
        QCOMPARE(status->text(), QStringLiteral("Monitoring-Gerät nicht verbunden"));
    }

    void controlsCarryTheirNamesAndTooltips()
    {
        UiFixture fixture;
        ShownConsole console(fixture);
        console.clickAdd();
        auto* strip = console.strips()[0];
        auto* remove = strip->findChild<QAbstractButton*>("removeButton");
        const std::pair<QWidget*, const char*> named[] = {
            {console.child<QAbstractButton>("powerButton"), "Mixer"},
            {console.child<QAbstractButton>("addInputButton"), "Eingang hinzufügen"},
            {console.child<QSlider>("monitoringSlider"), "Monitoring-Lautstärke"},
            {remove, "Input 1 entfernen"},
        };
        // Asks the accessibility interface, so the check covers the name a screen reader gets,
        // whichever property it comes from.
        for (const auto& [widget, name] : named)
            QCOMPARE(QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name), QString::fromUtf8(name));
        QCOMPARE(remove->toolTip(), QStringLiteral("Kanalzug entfernen"));

        // Pickers are named by their (hidden) buddy labels.
        const std::pair<QWidget*, const char*> labelled[] = {
            {console.child<PopupPicker>("monitoringPicker"), "Monitoring-Ausgang"},
            {strip->findChild<PopupPicker*>("devicePicker"), "Gerät für Input 1"},
            {strip->findChild<PopupPicker*>("modePicker"), "Modus"},
            {strip->findChild<PopupPicker*>("leftPicker"), "Eingang"},
        };
        // Searches all labels of the window, as findChildren returns hidden ones too. Both buddy
        // and text must match on the same label.
        for (const auto& [picker, label] : labelled) {
            const auto labels = console.window.findChildren<QLabel*>();
            const bool found = std::any_of(labels.begin(), labels.end(), [&](QLabel* candidate) {
                return candidate->buddy() == picker && candidate->text() == QString::fromUtf8(label);
            });
            QVERIFY2(found, label);
        }
    }

    void aMeterRefreshRepaintsOnlyTheMeterAndTheLamps()
    {
        UiFixture fixture;
        ShownConsole console(fixture);
        console.clickAdd();
        // A copy: the change takes effect only when updateSlot hands it back.
        auto slot = console.view.hardwareInputSlots()[0];
        slot.deviceUID = std::string(kMicrophone);
        console.view.updateSlot(slot);
        fixture.routing->setSystemGainDB(20); // clips: the lamps light up
        UiFixture::settle();
        // Gives the repaints caused by the set-up time to finish before logging starts, as they
        // cover more than the meters.
        QTest::qWait(100);

        // Where each paint landed, in window coordinates.
        struct PaintLog : QObject {
            std::vector<std::pair<QWidget*, QRect>> painted;
            bool eventFilter(QObject* watched, QEvent* event) override
            {
                // A filter on the application also sees events of objects that are not widgets;
                // the cast leaves those out.
                if (auto* widget = qobject_cast<QWidget*>(watched); widget && event->type() == QEvent::Paint) {
                    // Logs the region's rectangles one by one: their bounding box could span
                    // untouched space between two lamps and fail the test wrongly.
                    for (const QRect& area : static_cast<QPaintEvent*>(event)->region())
                        painted.emplace_back(
                            widget, QRect(widget->mapTo(widget->window(), area.topLeft()), area.size()));
                }
                // The event goes on to its widget, so painting happens as usual.
                return false;
            }
        } log;
        // Installed on the application, so that a paint of any widget is logged, including ones
        // this test does not know of.
        qApp->installEventFilter(&log);
        for (int refresh = 0; refresh < 5; ++refresh) {
            fixture.audio().advance(0.05);
            console.view.refreshMeters();
            // Delivers the repaints of this refresh before the next one, so that they are not
            // merged into one.
            QCoreApplication::processEvents();
        }
        // Taken off before the checks, so that later paints do not enter the log.
        qApp->removeEventFilter(&log);

        QList<QWidget*> meters{console.window.findChild<OutputMeter*>()};
        for (auto* lamp : console.window.findChildren<ClipIndicator*>())
            meters << lamp;
        // Judges the painted area and not the widget: Qt may also paint a parent beneath a child
        // that is not opaque, which is fine within the child's bounds. The area must lie wholly in
        // a single meter or lamp.
        const auto inside = [&](const QRect& area) {
            return std::any_of(meters.begin(), meters.end(), [&](QWidget* meter) {
                return QRect(meter->mapTo(meter->window(), QPoint()), meter->size()).contains(area);
            });
        };
        // With an empty log the loop below would pass without checking anything.
        QVERIFY(!log.painted.empty());
        // Confirms that the signal did clip, so the lamps had something to show.
        QVERIFY(console.view.clipped("system"));
        for (const auto& [widget, area] : log.painted)
            QVERIFY2(inside(area),
                qPrintable(QStringLiteral("%1 %2,%3 %4x%5")
                               .arg(widget->metaObject()->className())
                               .arg(area.x())
                               .arg(area.y())
                               .arg(area.width())
                               .arg(area.height())));
    }

    void theStatusTextTakesNoRoomWhenEmptyAndOneLinePerMessage()
    {
        UiFixture fixture;
        ShownConsole console(fixture);
        auto* status = console.window.statusText();
        QVERIFY(!status->isVisible());
        // Taken while the status text is hidden, as the reference for the layout checks at the
        // end.
        const int channelBottom = console.window.channelPanel()->geometry().bottom();

        console.view.setMixerEnabled(false); // a mixer device never vanishes under a running mixer here
        fixture.audio().removeDevice(fixture.device(hal::kInternalMixerDeviceUID));
        // No device has this UID, which brings up the second message without unplugging anything.
        console.view.setMonitoringDeviceUID("gone");
        UiFixture::settle();
        QVERIFY(status->isVisible());
        // Both messages are shown at once, the mixer's first, with a line break between them and
        // none at the end.
        QCOMPARE(status->text(), QStringLiteral("Mixer-Gerät nicht verfügbar\nMonitoring-Gerät nicht verbunden"));
        QVERIFY(status->textInteractionFlags() & Qt::TextSelectableByMouse);
        // The text appears below the channel panel without taking height from it.
        QCOMPARE(console.window.channelPanel()->geometry().bottom(), channelBottom);
        // QRect::bottom() is the last row inside the panel, so + 1 is the first row below it and 4
        // the gap: a bottom of 499 puts the text at 504.
        QCOMPARE(status->y(), channelBottom + 1 + 4);
    }
};

// Supplies main with the application object. The moc output is included after it because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(ConsoleWindowTest)
#include "ConsoleWindowTest.moc"
