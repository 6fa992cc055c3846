// What assistive technology reads from the controls through Qt's
// accessibility interfaces: labels, value texts (also as the description),
// the increase and decrease actions, and which decorations stay hidden.
// Also that every text passes through the message lookup.

#include "ui/controls/ClipIndicator.h"
#include "ui/controls/GainKnob.h"
#include "ui/controls/MetalPanel.h"
#include "ui/controls/MixerLED.h"
#include "ui/controls/MixerLogo.h"
#include "ui/controls/MixerStyle.h"
#include "ui/controls/MuteButton.h"
#include "ui/controls/OutputMeter.h"
#include "ui/controls/SymbolButton.h"
#include "ui/controls/TransposeControl.h"

#include "platform/Localization.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace ovelith;

namespace {

// Qt's accessibility cache owns the returned interface, so callers must not delete it.
QAccessibleInterface* accessible(QObject* object)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    Q_ASSERT(iface);
    return iface;
}

QString name(QObject* object)
{
    return accessible(object)->text(QAccessible::Name);
}

// The value text, checked to be the description too.
QString valueText(QObject* object)
{
    QAccessibleInterface* iface = accessible(object);
    const QString value = iface->text(QAccessible::Value);
    // QCOMPARE cannot be used in a function that returns a value. A mismatch therefore comes back
    // as a marker text, which makes the caller's comparison fail and shows the differing
    // description.
    if (iface->text(QAccessible::Description) != value)
        return QStringLiteral("<description differs: %1>").arg(iface->text(QAccessible::Description));
    return value;
}

// Triggers the action by its name through the control's action interface, the route assistive
// technology takes, instead of calling the control's own methods.
void act(QObject* object, const QString& action)
{
    QAccessibleActionInterface* actions = accessible(object)->actionInterface();
    Q_ASSERT(actions);
    actions->doAction(action);
}

} // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT

private slots:
    void gainKnob()
    {
        GainKnob knob(QStringLiteral("Input 3"));
        QCOMPARE(name(&knob), QStringLiteral("Input 3 Gain"));
        QCOMPARE(name(knob.field()), QStringLiteral("Input 3 Gain in Dezibel"));
        QCOMPARE(knob.field()->placeholderText(), QStringLiteral("Input 3 Gain"));
        // The spoken text drops the fraction toward zero: -0.4 reads as 0 without a minus sign,
        // and -12.9 as -12 rather than -13. The numeric interface below still reports the exact
        // -12.9.
        knob.setValue(-0.4);
        QCOMPARE(valueText(&knob), QStringLiteral("0 Dezibel"));
        knob.setValue(-12.9);
        QCOMPARE(valueText(&knob), QStringLiteral("-12 Dezibel"));

        QAccessibleValueInterface* value = accessible(&knob)->valueInterface();
        QVERIFY(value);
        QCOMPARE(value->minimumValue().toDouble(), -60.0);
        QCOMPARE(value->maximumValue().toDouble(), 20.0);
        QCOMPARE(value->currentValue().toDouble(), -12.9);

        QSignalSpy spy(&knob, &GainKnob::valueChanged);
        // From a fractional gain the step lands on whole decibels: 2.5 goes to 4, as if rounded to
        // 3 before 1 is added, where a plain step would give 3.5. The decrease then goes from 4 to
        // 3.
        knob.setValue(2.5);
        act(&knob, QAccessibleActionInterface::increaseAction());
        QCOMPARE(knob.value(), 4.0);
        act(&knob, QAccessibleActionInterface::decreaseAction());
        QCOMPARE(knob.value(), 3.0);
        knob.setValue(20);
        act(&knob, QAccessibleActionInterface::increaseAction());
        QCOMPARE(knob.value(), 20.0);
        // Two signals, one for each action that changed the gain. Neither setValue() nor the
        // increase at the upper limit of 20 emits one.
        QCOMPARE(spy.count(), 2);
        // A value a screen reader sets follows the same rule.
        value->setCurrentValue(-80.0);
        QCOMPARE(knob.value(), -60.0);
    }

    void transposeControl()
    {
        TransposeControl control;
        QCOMPARE(name(&control), QStringLiteral("Transpose"));
        control.setValue(5);
        QCOMPARE(valueText(&control), QStringLiteral("5 Halbtöne"));
        control.setValue(-3);
        QCOMPARE(valueText(&control), QStringLiteral("-3 Halbtöne"));
        QCOMPARE(name(control.minusButton()), QStringLiteral("Einen Halbton tiefer"));
        QCOMPARE(name(control.plusButton()), QStringLiteral("Einen Halbton höher"));

        act(&control, QAccessibleActionInterface::increaseAction());
        QCOMPARE(control.value(), -2);
        control.setValue(-12);
        // At the lower limit a further decrease leaves the value at -12. A value set from outside
        // is clamped as well, so 30 becomes 12.
        act(&control, QAccessibleActionInterface::decreaseAction());
        QCOMPARE(control.value(), -12);
        accessible(&control)->valueInterface()->setCurrentValue(30);
        QCOMPARE(control.value(), 12);
        // The tooltip's lower limit is written with the typographic minus U+2212, while the value
        // text above uses the ASCII hyphen, so the two cannot be compared with the same literal.
        QCOMPARE(control.toolTip(),
            QStringLiteral("Nur System Audio: \u221212 bis +12 Halbtöne, Tempo unverändert. Doppelklick: 0 (Bypass)."));
    }

    void muteButton()
    {
        MuteButton button(QStringLiteral("Input 2"));
        QCOMPARE(name(&button), QStringLiteral("Input 2 stummschalten"));
        QCOMPARE(valueText(&button), QStringLiteral("Aus"));
        QSignalSpy spy(&button, &MuteButton::mutedChanged);
        // Pressing counts as a user's change: it toggles the button, updates both the value text
        // and the checked state, and emits mutedChanged once.
        act(&button, QAccessibleActionInterface::pressAction());
        QVERIFY(button.muted());
        QCOMPARE(valueText(&button), QStringLiteral("Ein"));
        QVERIFY(accessible(&button)->state().checked);
        QCOMPARE(spy.count(), 1);
        // The model's value does not echo back.
        button.setMuted(false);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(valueText(&button), QStringLiteral("Aus"));
    }

    void indicators()
    {
        ClipIndicator clip;
        QCOMPARE(name(&clip), QStringLiteral("Übersteuerung"));
        QCOMPARE(valueText(&clip), QStringLiteral("Nein"));
        clip.setLit(true);
        QCOMPARE(valueText(&clip), QStringLiteral("Ja"));

        OutputMeter meter;
        QCOMPARE(name(&meter), QStringLiteral("Ausgangspegel RMS"));
        QCOMPARE(name(meter.clipColumn()), QStringLiteral("Ausgang übersteuert"));
        // The clip column is an accessible object of its own, with its own name and value, so the
        // state set on the meter has to be read from the column.
        meter.setClipped(true);
        QCOMPARE(valueText(meter.clipColumn()), QStringLiteral("Ja"));
    }

    // Qt Test pairs this with meterLevel() by the _data suffix and runs that test once for each
    // row. The column names must match those given to QFETCH.
    void meterLevel_data()
    {
        QTest::addColumn<float>("rms");
        QTest::addColumn<QString>("text");
        QTest::newRow("silence") << 0.0f << "Stille";
        QTest::newRow("negative reads as silence") << -0.5f << "Stille";
        QTest::newRow("full scale") << 1.0f << "0 dBFS";
        // 20 * log10(0.12) is about -18.4, which truncates to -18; rounding down would give -19.
        // In the same way 2.0 gives 6.02 and reads as 6, and 0.5 gives -6.02 and reads as -6.
        QTest::newRow("truncated toward zero") << 0.12f << "-18 dBFS";
        QTest::newRow("above full scale") << 2.0f << "6 dBFS";
        QTest::newRow("half") << 0.5f << "-6 dBFS";
    }
    void meterLevel()
    {
        QFETCH(float, rms);
        QFETCH(QString, text);
        OutputMeter meter;
        // Starting from another level makes the silence rows prove that the text changes back, not
        // just that a new meter reads as silent.
        meter.setRms(0.5f);
        meter.setRms(rms);
        QCOMPARE(valueText(&meter), text);
    }

    void decorationsAreHidden()
    {
        MixerLED led(MixerStyle::green());
        MixerLogo logo;
        // The element type is spelled out because the two pointers have different types, from
        // which a braced list cannot deduce a common one.
        for (QObject* decoration : std::initializer_list<QObject*>{&led, &logo}) {
            QAccessibleInterface* iface = accessible(decoration);
            QVERIFY(iface->state().invisible);
            QVERIFY(iface->text(QAccessible::Name).isEmpty());
        }
        // A panel is a plain, nameless container whose children stay reachable.
        MetalPanel panel;
        // The panel is the parent and deletes the button, so the test must not.
        auto* button = new MuteButton(QStringLiteral("Input 1"), &panel);
        QAccessibleInterface* iface = accessible(&panel);
        QVERIFY(iface->text(QAccessible::Name).isEmpty());
        QVERIFY(!iface->valueInterface());
        QCOMPARE(iface->childCount(), 1);
        QCOMPARE(iface->child(0)->object(), button);
    }

    // Every text goes through the message lookup with its German key.
    void textsComeFromTheLookup()
    {
        // The translator is shared by the whole process. It is set before the controls are built,
        // so texts looked up during construction get their brackets too.
        setTranslator([](std::string_view german) { return "[" + std::string(german) + "]"; });
        // A failing QCOMPARE returns from the test early. The guard still puts back the empty
        // translator then, so brackets cannot leak into later tests.
        const auto restore = qScopeGuard([] { setTranslator({}); });
        GainKnob knob(QStringLiteral("Input 1"));
        TransposeControl transpose;
        MuteButton mute(QStringLiteral("Input 1"));
        ClipIndicator clip;
        OutputMeter meter;
        // The key is looked up with its placeholder still in it and the argument goes in
        // afterwards, so the expected name is "[Input 1 Gain]". Filling in the argument first
        // would produce a key that differs for each input.
        QCOMPARE(name(&knob), QStringLiteral("[%@ Gain]").replace("%@", "Input 1"));
        QCOMPARE(knob.toolTip(), QStringLiteral("[Nach oben/unten ziehen; Pfeiltasten: 1 dB; Doppelklick: 0 dB]"));
        QCOMPARE(transpose.valueLabel()->text(), QStringLiteral("[%@ Halbtöne]").replace("%@", "0"));
        QVERIFY(transpose.toolTip().startsWith('[') && transpose.toolTip().endsWith(']'));
        QCOMPARE(mute.text(), QStringLiteral("[MUTE]"));
        QCOMPARE(name(&clip), QStringLiteral("[Übersteuerung]"));
        QCOMPARE(name(&meter), QStringLiteral("[Ausgangspegel RMS]"));
        meter.setRms(0.5f);
        QCOMPARE(valueText(&meter), QStringLiteral("[%@ dBFS]").replace("%@", "-6"));
    }
};

// Supplies main() with the application object that widgets need before they can be constructed.
// The .moc file is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(AccessibilityTest)
#include "AccessibilityTest.moc"
