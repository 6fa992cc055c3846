// The gain knob through real input events: drags, keys, double-click and the
// number field, each checked against the clamp-and-round rule.

#include "Input.h"

#include "ui/controls/GainKnob.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include <limits>

using ovelith::GainKnob;
using namespace ovelith::test;

namespace {

// Sends a move with a fractional position, as a trackpad or a scaled
// display produces, while the left button is held.
void moveTo(QWidget& widget, QPointF position)
{
    // A move is caused by no button, so the held left button is passed as state in the argument
    // after it. QTest::mouseMove takes whole points and could not send this position.
    QMouseEvent move(
        QEvent::MouseMove, position, widget.mapToGlobal(position), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers the event before it returns, so the caller can compare the value on its
    // next line.
    QApplication::sendEvent(&widget, &move);
}

// Types `text` into the focused widget, one key event per character, also
// for characters beyond ASCII.
void typeText(QWidget* widget, const QString& text)
{
    // The character travels as the event's text, since Key_unknown names no key. An empty `text`
    // sends nothing, which the "empty" row of typedEntries relies on.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, c, Qt::NoModifier);
}

// In widget coordinates and rounded to whole points, because QTest's mouse functions take a
// QPoint. Being up to half a point off on either axis does not matter to a drag, whose offsets
// count from the press.
QPoint knobCentre(const GainKnob& knob)
{
    return knob.knobRect().center().toPoint();
}

} // namespace

// QTest runs init() and cleanup() around each test and each of its data rows, so a case starts
// from a new knob and sees no value left by another. Tests that set no value first rely on the new
// knob standing at 0. A slot ending in _data fills the rows for the slot of the same name.
class GainKnobTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        knob = std::make_unique<GainKnob>(QStringLiteral("System Audio"));
        // Fixed, so that "7.6" is read and the field's text compares the same way on a machine
        // with other regional settings.
        knob->setLocale(QLocale::c());
        knob->show();
        QVERIFY(QTest::qWaitForWindowExposed(knob.get()));
    }
    void cleanup() { knob.reset(); }

    // A point is worth half a decibel and up raises: the value is start - offset / 2, clamped to
    // -60..20 and rounded. Offsets count from the press, not from the previous move. `emitted`
    // lists the expected signals in order.
    void dragFromStartValue_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<QList<int>>("moves"); // vertical offsets from the press, in order
        QTest::addColumn<double>("expected");
        QTest::addColumn<QList<double>>("emitted");
        QTest::newRow("one point up rounds 0.5 away from zero") << 0.0 << QList<int>{-1} << 1.0 << QList<double>{1};
        QTest::newRow("forty points up reach the top") << 0.0 << QList<int>{-40} << 20.0 << QList<double>{20};
        // 90 points up would be 45 and is clamped to 20 again. The value does not change, so no
        // second signal is expected.
        QTest::newRow("further up stays at the top") << 0.0 << QList<int>{-40, -90} << 20.0 << QList<double>{20};
        // -59 - 5 is -64, which the clamp raises to -60.
        QTest::newRow("ten points down from -59 hit the floor")
            << -59.0 << QList<int>{10} << -60.0 << QList<double>{-60};
        // 5 + 3.5 is 8.5 and rounds to 9, 5 - 3 is 2, and offset 0 gives 5 again.
        QTest::newRow("back to the start restores it") << 5.0 << QList<int>{-7, 6, 0} << 5.0 << QList<double>{9, 2, 5};
        // Counted from the start the values are 0.5, 1, 1.5, 2, 2.5 and 3, which round to 1, 1, 2,
        // 2, 3 and 3. Adding half a decibel to the rounded value on each move would gain a whole
        // one every time and end at 6.
        QTest::newRow("many small moves do not drift")
            << 0.0 << QList<int>{-1, -2, -3, -4, -5, -6} << 3.0 << QList<double>{1, 2, 3};
    }
    void dragFromStartValue()
    {
        QFETCH(double, start);
        QFETCH(QList<int>, moves);
        QFETCH(double, expected);
        QFETCH(QList<double>, emitted);
        knob->setValue(start);
        // Created after setValue(), so the record holds the drag's signals alone.
        QSignalSpy spy(knob.get(), &GainKnob::valueChanged);
        dragVertically(knob.get(), knobCentre(*knob), moves);
        QCOMPARE(knob->value(), expected);
        QCOMPARE(firstArguments<double>(spy), emitted);
        QVERIFY(knob->hasFocus());
    }

    // The start value of a second drag is the value the first one left.
    void secondDragStartsFromTheNewValue()
    {
        const QPoint press = knobCentre(*knob);
        // Ten points up are 5 dB, so the value goes from 0 to 5 and then to 10. A start value kept
        // from the first press would give 5 again.
        for (int round = 0; round < 2; ++round)
            dragVertically(knob.get(), press, {-10});
        QCOMPARE(knob->value(), 10.0);
    }

    // Below one point of movement the drag has not begun: a model value of
    // 2.5 stays, although a begun drag would round it at once.
    void dragBeginsAfterOnePoint()
    {
        knob->setValue(2.5);
        const QPointF press = knob->knobRect().center();
        QTest::mousePress(knob.get(), Qt::LeftButton, {}, press.toPoint());
        // The distance is about 0.72 points. In a begun drag 2.5 + 0.3 would round to 3. The
        // offset is added to the rounded press point, the one the knob was given, not to the exact
        // centre.
        moveTo(*knob, press.toPoint() + QPointF(0.4, -0.6));
        QCOMPARE(knob->value(), 2.5);
        // One point is enough to begin: 2.5 + 0.5 is 3.
        moveTo(*knob, press.toPoint() + QPointF(0, -1));
        QCOMPARE(knob->value(), 3.0);
        QTest::mouseRelease(knob.get(), Qt::LeftButton, {}, press.toPoint());
    }

    void pressOutsideTheCircleDoesNotDrag()
    {
        // If the circle fills the rectangle, a point 3 in from both sides of the corner lies
        // outside it once the radius is over about 10.3 points.
        const QPoint corner = knob->knobRect().topLeft().toPoint() + QPoint(3, 3);
        dragVertically(knob.get(), corner, {-30});
        QCOMPARE(knob->value(), 0.0);
    }

    void keysStepAndStopAtTheEnds_data()
    {
        QTest::addColumn<double>("start");
        // Kept as int, and the rows cast their Qt::Key to it, because QTest requires the streamed
        // type to match the column's.
        QTest::addColumn<int>("key");
        QTest::addColumn<double>("expected");
        QTest::newRow("up") << 0.0 << int(Qt::Key_Up) << 1.0;
        QTest::newRow("down") << 0.0 << int(Qt::Key_Down) << -1.0;
        QTest::newRow("up at the top") << 20.0 << int(Qt::Key_Up) << 20.0;
        QTest::newRow("down at the floor") << -60.0 << int(Qt::Key_Down) << -60.0;
        QTest::newRow("up from 2.5 rounds 3.5 away from zero") << 2.5 << int(Qt::Key_Up) << 4.0;
        QTest::newRow("down from -1.5 rounds -2.5 away from zero") << -1.5 << int(Qt::Key_Down) << -3.0;
        // Such a start can occur because setValue() keeps a model value outside the range. The
        // step gives 36 and the clamp 20.
        QTest::newRow("up from far above the range clamps") << 35.0 << int(Qt::Key_Up) << 20.0;
        QTest::newRow("down from far below the range clamps") << -90.0 << int(Qt::Key_Down) << -60.0;
    }
    void keysStepAndStopAtTheEnds()
    {
        QFETCH(double, start);
        QFETCH(int, key);
        QFETCH(double, expected);
        // A parent sees no key the knob handled.
        QWidget parent;
        // Reparenting hides the knob. Showing the parent below brings it back, which it needs in
        // order to take the focus.
        knob->setParent(&parent);
        int keysReachingParent = 0;
        // Qt hands a key event that a widget ignores on to its parent, where this filter sees it.
        struct Counter : QObject {
            int* count;
            explicit Counter(int* c) : count(c) {}
            bool eventFilter(QObject*, QEvent* e) override
            {
                if (e->type() == QEvent::KeyPress)
                    ++*count;
                return false;
            }
        } counter(&keysReachingParent);
        parent.installEventFilter(&counter);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        knob->setValue(start);
        knob->setFocus();
        QVERIFY(knob->hasFocus());
        QTest::keyClick(knob.get(), Qt::Key(key));
        QCOMPARE(knob->value(), expected);
        // Zero is also expected at the ends of the range, where the key counts as handled although
        // the value stays.
        QCOMPARE(keysReachingParent, 0);
        // Takes the knob back before `parent` is destroyed. A widget deletes its children, and the
        // unique_ptr would then delete the knob a second time.
        knob->setParent(nullptr);
    }

    void doubleClickSetsZero()
    {
        knob->setValue(-37.4);
        QSignalSpy spy(knob.get(), &GainKnob::valueChanged);
        QTest::mouseDClick(knob.get(), Qt::LeftButton, {}, knobCentre(*knob));
        QCOMPARE(knob->value(), 0.0);
        // The whole gesture gives one signal: -37.4 goes straight to 0 without stopping at a
        // rounded -37.
        QCOMPARE(spy.count(), 1);
    }

    // The model's value is shown as it is and never echoed back.
    void modelValueIsShownUnchanged()
    {
        QSignalSpy spy(knob.get(), &GainKnob::valueChanged);
        // Above the range and with a fraction, so clamping or rounding the stored value would both
        // show.
        knob->setValue(27.25);
        QCOMPARE(knob->value(), 27.25);
        QCOMPARE(knob->field()->text(), QStringLiteral("27"));
        QCOMPARE(spy.count(), 0);
    }

    void typedEntries_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("expected");
        QTest::newRow("fraction rounds") << "7.6" << 8.0;
        QTest::newRow("half rounds away from zero") << "2.5" << 3.0;
        QTest::newRow("negative half rounds away from zero") << "-2.5" << -3.0;
        QTest::newRow("above the range") << "100" << 20.0;
        QTest::newRow("below the range") << "-75" << -60.0;
        QTest::newRow("typographic minus") << QString(QChar(0x2212)) + "12" << -12.0;
        // From this row on the entry is refused and the start value -4 stays.
        QTest::newRow("not a number") << "abc" << -4.0;
        QTest::newRow("empty") << "" << -4.0;
        QTest::newRow("infinite") << "inf" << -4.0;
        QTest::newRow("nan") << "nan" << -4.0;
        QTest::newRow("overflow") << "1e999" << -4.0;
    }
    void typedEntries()
    {
        QFETCH(QString, typed);
        QFETCH(double, expected);
        // No accepted row expects -4, so an entry that was ignored cannot pass for one that was
        // taken.
        knob->setValue(-4);
        QLineEdit* field = knob->field();
        QTest::mouseClick(field, Qt::LeftButton);
        QVERIFY(field->hasFocus());
        field->selectAll();
        // The "empty" row needs this key, since it types nothing that could replace the selection.
        QTest::keyClick(field, Qt::Key_Backspace);
        typeText(field, typed);
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(knob->value(), expected);
        // The field shows the value again, whatever was typed.
        QCOMPARE(field->text(), QLocale::c().toString(expected, 'f', 0));
    }

    void entryCommitsWhenTheFieldLosesFocus()
    {
        QLineEdit* field = knob->field();
        QTest::mouseClick(field, Qt::LeftButton);
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("-9"));
        // Typing alone sets nothing: this is still the new knob's 0.
        QCOMPARE(knob->value(), 0.0);
        // The click takes the focus without moving, so no drag begins and the value left to
        // compare is the typed one.
        QTest::mouseClick(knob.get(), Qt::LeftButton, {}, knobCentre(*knob));
        QVERIFY(!field->hasFocus());
        QCOMPARE(knob->value(), -9.0);
    }

    // Up and Down in the field belong to the field, not to the knob.
    void arrowKeysInTheFieldLeaveTheValue()
    {
        QTest::mouseClick(knob->field(), Qt::LeftButton);
        QTest::keyClick(knob->field(), Qt::Key_Up);
        QCOMPARE(knob->value(), 0.0);
    }

    void fieldFollowsTheLocale_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("whole") << -12.0 << "-12";
        QTest::newRow("no fraction digits") << 3.7 << "4";
        // Formatting -0.4 without fraction digits can leave "-0", so the sign has to go as well.
        QTest::newRow("just below zero reads as zero") << -0.4 << "0";
    }
    void fieldFollowsTheLocale()
    {
        QFETCH(double, value);
        QFETCH(QString, shown);
        knob->setValue(value);
        knob->setLocale(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(knob->field()->text(), shown);
    }

    void germanEntryUsesTheDecimalComma()
    {
        knob->setLocale(QLocale(QLocale::German, QLocale::Germany));
        QLineEdit* field = knob->field();
        QTest::mouseClick(field, Qt::LeftButton);
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("7,6"));
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(knob->value(), 8.0);
    }

    // The hint explains the knob; over the number field there is none.
    void hintShowsOverTheKnobOnly()
    {
        // The event goes straight to the knob, with no wait for a resting pointer. An empty result
        // means that no hint is visible.
        auto hintAt = [this](QPoint at) {
            QHelpEvent help(QEvent::ToolTip, at, knob->mapToGlobal(at));
            QApplication::sendEvent(knob.get(), &help);
            return QToolTip::isVisible() ? QToolTip::text() : QString();
        };
        // The field first: a hint once shown fades out only slowly.
        QCOMPARE(hintAt(knob->field()->mapTo(knob.get(), knob->field()->rect().center())), QString());
        QCOMPARE(
            hintAt(knobCentre(*knob)), QStringLiteral("Nach oben/unten ziehen; Pfeiltasten: 1 dB; Doppelklick: 0 dB"));
        // The hint belongs to the whole application and would otherwise outlast this test.
        QToolTip::hideText();
    }

    void clampAndRoundRejectsNonFiniteCandidates()
    {
        // A clamp alone would turn infinity into 20, a value nobody entered.
        QCOMPARE(GainKnob::clampAndRound(std::numeric_limits<double>::infinity()), std::nullopt);
        QCOMPARE(GainKnob::clampAndRound(-std::numeric_limits<double>::infinity()), std::nullopt);
        QCOMPARE(GainKnob::clampAndRound(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
        QCOMPARE(GainKnob::clampAndRound(-60.4), std::optional<double>(-60));
        // The half goes away from zero, to -60. Rounding halves upward would give -59.
        QCOMPARE(GainKnob::clampAndRound(-59.5), std::optional<double>(-60));
        QCOMPARE(GainKnob::clampAndRound(19.5), std::optional<double>(20));
        QCOMPARE(GainKnob::clampAndRound(-0.4), std::optional<double>(0));
    }

private:
    std::unique_ptr<GainKnob> knob;
};

QTEST_MAIN(GainKnobTest)
#include "GainKnobTest.moc"
