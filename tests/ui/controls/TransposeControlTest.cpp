// The transpose control through real input events: the truncated drag, keys,
// the minus and plus buttons with their disabled ends, double-click and the
// value text.

#include "ui/controls/TransposeControl.h"
#include "Input.h"

#include "ui/controls/SymbolButton.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

using ovelith::TransposeControl;
using namespace ovelith::test;

// A new control is built for each test and each data row, and it starts at 0. The tests that set
// no value first count on that.
class TransposeControlTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        control = std::make_unique<TransposeControl>();
        control->show();
        QVERIFY(QTest::qWaitForWindowExposed(control.get()));
    }
    void cleanup() { control.reset(); }

    // The value is start plus the upward offset divided by 8, with the fraction cut off toward
    // zero, then clamped to -12..12. Offsets count from the press.
    void dragIsTruncatedPerEightPoints_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<QList<int>>("moves");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QList<int>>("emitted");
        QTest::newRow("seven points change nothing") << 0 << QList<int>{-7} << 0 << QList<int>{};
        QTest::newRow("eight points, one semitone") << 0 << QList<int>{-8} << 1 << QList<int>{1};
        // 15 / 8 is 1.875 and is cut to 1. Rounding would give -2.
        QTest::newRow("down lowers") << 0 << QList<int>{15} << -1 << QList<int>{-1};
        QTest::newRow("96 points reach +12") << 0 << QList<int>{-96} << 12 << QList<int>{12};
        // 300 points would be 37 semitones. The value stays at 12, so no second signal is
        // expected.
        QTest::newRow("further stays at +12") << 0 << QList<int>{-96, -300} << 12 << QList<int>{12};
        // 17 points up add 2 and give 5, 9 points down take 1 from the start value and give 2, and
        // offset 0 gives 3 again.
        QTest::newRow("back to the start restores it") << 3 << QList<int>{-17, 9, 0} << 3 << QList<int>{5, 2, 3};
    }
    void dragIsTruncatedPerEightPoints()
    {
        QFETCH(int, start);
        QFETCH(QList<int>, moves);
        QFETCH(int, expected);
        QFETCH(QList<int>, emitted);
        control->setValue(start);
        QSignalSpy spy(control.get(), &TransposeControl::valueChanged);
        dragVertically(control.get(), control->knobRect().center().toPoint(), moves);
        QCOMPARE(control->value(), expected);
        QCOMPARE(firstArguments<int>(spy), emitted);
    }

    // Each end is paired with the key that would lead further out.
    void endsDisableTheirButtonAndStopTheKeys_data()
    {
        QTest::addColumn<int>("end");
        QTest::addColumn<int>("key");
        QTest::newRow("-12") << -12 << int(Qt::Key_Down);
        QTest::newRow("+12") << 12 << int(Qt::Key_Up);
    }
    void endsDisableTheirButtonAndStopTheKeys()
    {
        QFETCH(int, end);
        QFETCH(int, key);
        control->setValue(end);
        // Outward is the button that would leave the range: minus at -12, plus at +12.
        ovelith::SymbolButton* outward = end < 0 ? control->minusButton() : control->plusButton();
        ovelith::SymbolButton* inward = end < 0 ? control->plusButton() : control->minusButton();
        QVERIFY(!outward->isEnabled());
        QVERIFY(inward->isEnabled());
        // Created after setValue(), so the record covers just the click and the key that must do
        // nothing.
        QSignalSpy spy(control.get(), &TransposeControl::valueChanged);
        QTest::mouseClick(outward, Qt::LeftButton);
        control->setFocus();
        QTest::keyClick(control.get(), Qt::Key(key));
        QCOMPARE(control->value(), end);
        QCOMPARE(spy.count(), 0);
        // One step inward enables both again.
        QTest::mouseClick(inward, Qt::LeftButton);
        // The step lands on 11 or -11, where the outward button has somewhere to go again.
        QCOMPARE(control->value(), end < 0 ? -11 : 11);
        QVERIFY(outward->isEnabled());
    }

    void buttonsAndKeysStepByOne()
    {
        QTest::mouseClick(control->plusButton(), Qt::LeftButton);
        QTest::mouseClick(control->plusButton(), Qt::LeftButton);
        QCOMPARE(control->value(), 2);
        QTest::mouseClick(control->minusButton(), Qt::LeftButton);
        QCOMPARE(control->value(), 1);
        control->setFocus();
        // Two steps down from 1 pass through 0 and end at -1, so zero does not stop the keys.
        QTest::keyClick(control.get(), Qt::Key_Down);
        QTest::keyClick(control.get(), Qt::Key_Down);
        QCOMPARE(control->value(), -1);
    }

    void doubleClickBypasses()
    {
        control->setValue(5);
        QTest::mouseDClick(control.get(), Qt::LeftButton, {}, control->knobRect().center().toPoint());
        // Both the value and its text are checked, since the label has to follow a change made by
        // the user as well as one from setValue().
        QCOMPARE(control->value(), 0);
        QCOMPARE(control->valueLabel()->text(), QStringLiteral("0 Halbtöne"));
    }

    // A plus sign stands before positive values only, and the noun keeps its plural form for 1 as
    // well.
    void valueText_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("positive with plus") << 7 << "+7 Halbtöne";
        QTest::newRow("one") << 1 << "+1 Halbtöne";
        QTest::newRow("zero without sign") << 0 << "0 Halbtöne";
        QTest::newRow("negative") << -5 << "-5 Halbtöne";
    }
    void valueText()
    {
        QFETCH(int, value);
        QFETCH(QString, text);
        control->setValue(value);
        QCOMPARE(control->valueLabel()->text(), text);
    }

    // The routing engine's value is shown at once and not echoed back.
    void modelValueIsNotEchoed()
    {
        // Created before setValue(), so a signal sent by that call would be counted.
        QSignalSpy spy(control.get(), &TransposeControl::valueChanged);
        control->setValue(-4);
        QCOMPARE(control->valueLabel()->text(), QStringLiteral("-4 Halbtöne"));
        QCOMPARE(spy.count(), 0);
    }

private:
    // Owned here and replaced by init(). It is null between cleanup() and the next init().
    std::unique_ptr<TransposeControl> control;
};

// The moc file is included below because the class with Q_OBJECT is defined in this source file
// and not in a header.
QTEST_MAIN(TransposeControlTest)
#include "TransposeControlTest.moc"
