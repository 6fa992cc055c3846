// The controls' drawing read back from rendered pixels and compared with
// the numbers of their layout: pointer and needle angles, the logo's
// corner points, the panel's brush lines, screws and corners, the lamps'
// glow and the mute key's two looks.

#include "Rendering.h"

#include "ui/controls/GainKnob.h"
#include "ui/controls/MetalPanel.h"
#include "ui/controls/MixerLED.h"
#include "ui/controls/MixerLogo.h"
#include "ui/controls/MixerStyle.h"
#include "ui/controls/MuteButton.h"
#include "ui/controls/OutputMeter.h"
#include "ui/controls/TransposeControl.h"

#include <QTest>

#include <cmath>

using namespace ovelith;
using namespace ovelith::test;

namespace {

// Device pixels per point: a pixel is a quarter of a point, fine enough to measure angles to
// within a degree.
constexpr qreal scale = 4;

// The plain mean of the channels, from 0 to 255, without weights for the eye. The thresholds in
// the tests below are steps on this scale.
double brightness(QRgb p)
{
    return (qRed(p) + qGreen(p) + qBlue(p)) / 3.0;
}

// The direction of a knob's pointer: the centre of the pixels that turn
// brighter when the pointer moves there from `away`.
template <typename Knob, typename Value> double pointerDirection(Knob& knob, Value value, Value away)
{
    knob.resize(knob.sizeHint());
    // `away` must put the pointer well clear of its place at `value`. Where the two overlap, no
    // pixel would turn brighter and the centre would shift.
    knob.setValue(away);
    const QImage reference = renderWidget(knob, scale, Qt::black);
    knob.setValue(value);
    const QImage image = renderWidget(knob, scale, Qt::black);
    const QPointF centre = knob.knobRect().center();
    const auto at = centroid(image, reference, scale, [centre](QPointF point, QRgb p, QRgb r) {
        const QPointF d = point - centre;
        // Pixels that the pointer left turn darker and are not picked. The radius of 45 points and
        // the step of 40 keep outlying and faint changes out of the centre.
        return std::hypot(d.x(), d.y()) < 45 && brightness(p) - brightness(r) > 40 ? 1.0 : 0.0;
    });
    // Any comparison with NaN is false, so a pointer that was not found fails the caller's check
    // instead of passing as some angle.
    if (!at)
        return std::nan("");
    return clockwiseFromUp(centre, *at);
}

} // namespace

// Each test builds its own control, so the slots share no state and can run in any order. Apart
// from the mute key, which needs real clicks, the controls are rendered without being shown.
class GeometryTest : public QObject {
    Q_OBJECT

private slots:
    // The scale runs from -135 degrees at -60 dB to 135 at +20 dB, which is 270 / 80 = 3.375
    // degrees per dB. 0 dB is 60 * 3.375 - 135 = 67.5.
    void gainPointer_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("away");
        QTest::addColumn<double>("degrees");
        QTest::newRow("-60 dB lower left") << -60.0 << 0.0 << -135.0;
        QTest::newRow("0 dB") << 0.0 << -60.0 << 67.5;
        QTest::newRow("+20 dB lower right") << 20.0 << -60.0 << 135.0;
        QTest::newRow("-20 dB") << -20.0 << 20.0 << -0.0;
        // The pointer is expected to run on past the end: 100 * 3.375 - 135 is 202.5, which
        // clockwiseFromUp() reports as -157.5 because its results stay within 180 either way.
        QTest::newRow("beyond the scale") << 40.0 << 0.0 << 202.5 - 360;
    }
    void gainPointer()
    {
        QFETCH(double, value);
        QFETCH(double, away);
        QFETCH(double, degrees);
        GainKnob knob(QStringLiteral("Input 1"));
        const double measured = pointerDirection(knob, value, away);
        QVERIFY2(std::abs(measured - degrees) < 1.0, qPrintable(QString::number(measured)));
    }

    // -0.4 dB sits just left of the 0 dB position (1.35 degrees).
    void gainPointerShowsFractions()
    {
        GainKnob knob(QStringLiteral("Input 1"));
        const double zero = pointerDirection(knob, 0.0, -60.0);
        const double below = pointerDirection(knob, -0.4, -60.0);
        // The bounds lie 0.55 either side of 1.35. A pointer drawn for the rounded value would
        // give 0, and one drawn for -1 dB would give 3.375.
        QVERIFY(zero - below > 0.8);
        QVERIFY(zero - below < 1.9);
    }

    // 270 degrees over 24 semitones are 11.25 each, so +4 stands at 45.
    void transposePointer_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("away");
        QTest::addColumn<double>("degrees");
        QTest::newRow("0 straight up") << 0 << 12 << 0.0;
        QTest::newRow("-12 at the left end") << -12 << 0 << -135.0;
        QTest::newRow("+12 at the right end") << 12 << 0 << 135.0;
        QTest::newRow("+4") << 4 << -12 << 45.0;
    }
    void transposePointer()
    {
        QFETCH(int, value);
        QFETCH(int, away);
        QFETCH(double, degrees);
        TransposeControl control;
        QVERIFY(std::abs(pointerDirection(control, value, away) - degrees) < 1.0);
    }

    // The angles are those of angleDegrees(), where straight up is -90. The scale spans 100
    // degrees from -140 at -40 dB to -40 at +3 dB, so a level stands at (dB + 40) / 43 * 100 -
    // 140. For -20 dBFS, an rms of 0.1, that is about -93.5.
    void needle_data()
    {
        QTest::addColumn<float>("rms");
        QTest::addColumn<double>("degrees");
        QTest::newRow("0 dBFS at the red 0 mark") << 1.0f << 40 / 43.0 * 100 - 140;
        QTest::newRow("-20 dBFS") << 0.1f << 20 / 43.0 * 100 - 140;
        // An rms of 2 is about 6 dB, which the formula would put near -33 degrees. The needle is
        // expected to stop at -40.
        QTest::newRow("+6 dBFS pinned at +3") << 2.0f << -40.0;
    }
    void needle()
    {
        QFETCH(float, rms);
        QFETCH(double, degrees);
        OutputMeter meter;
        meter.resize(OutputMeter::layoutSize);
        // Taken before the first level is set, so that the needle's new place differs from this
        // image.
        const QImage resting = renderWidget(meter, scale, Qt::black);
        meter.setRms(rms);
        const QImage image = renderWidget(meter, scale, Qt::black);
        const QRectF face = meter.faceRect();
        const auto at = centroid(image, resting, scale, [face](QPointF point, QRgb p, QRgb r) {
            // The needle is dark on a brighter face, so the pixels that turn darker are picked,
            // the reverse of pointerDirection(). The place the needle left turns brighter and
            // drops out.
            return face.contains(point) && brightness(r) - brightness(p) > 60 ? 1.0 : 0.0;
        });
        QVERIFY(at);
        QVERIFY(face.contains(*at));
        // The needle turns about a point 16 below the face. The visible part of a straight needle
        // has its centre on the line from there, so that centre gives the angle.
        const QPointF pivot(face.center().x(), face.bottom() + 16);
        QVERIFY2(
            std::abs(angleDegrees(pivot, *at) - degrees) < 1.0, qPrintable(QString::number(angleDegrees(pivot, *at))));
    }

    // The needle skips repaints for moves far below a pixel: creeping in
    // such steps must still carry it along, and silence from just beside
    // the stop must still put it on the stop.
    void needleFollowsTinySteps()
    {
        OutputMeter meter;
        meter.resize(OutputMeter::layoutSize);
        const QImage resting = renderWidget(meter, scale, Qt::black);
        const QRectF face = meter.faceRect();
        const QPointF pivot(face.center().x(), face.bottom() + 16);
        // Renders the meter anew on each call and compares it with the resting image. NaN stands
        // for a needle that was not found and fails the check that uses it.
        const auto shownAngle = [&] {
            const auto at = centroid(
                renderWidget(meter, scale, Qt::black), resting, scale, [face](QPointF point, QRgb p, QRgb r) {
                    return face.contains(point) && brightness(r) - brightness(p) > 60 ? 1.0 : 0.0;
                });
            return at ? angleDegrees(pivot, *at) : qQNaN();
        };

        float rms = 0.1f;
        meter.setRms(rms);
        const double start = shownAngle();
        // A step turns the needle by about 0.002 degrees, and all of them together by about 8.
        for (int step = 0; step < 4000; ++step)
            meter.setRms(rms *= 1.0001f); // 0.0009 dB a step, 3.5 dB in all
        // Computed from the `rms` the loop ended with, so that rounding gathered in the float does
        // not count as an error of the needle.
        const double expected = OutputMeter::needleAngle(rms);
        QVERIFY2(std::abs(shownAngle() - expected) < 1.0, qPrintable(QString::number(shownAngle())));
        // Shows that the way covered is far larger than the tolerance of one degree, so a needle
        // stuck at the start could not have passed the check above.
        QVERIFY(std::abs(expected - start) > 5);

        // 0.01003 is about 0.026 dB above -40 dB, which puts the needle some 0.06 degrees from the
        // stop.
        for (const float nearStop : {0.0102f, 0.01003f}) // the last a hair above the left stop
            meter.setRms(nearStop);
        meter.setRms(0);
        // Compared pixel for pixel, since a remainder this small would pass a tolerance in
        // degrees.
        QCOMPARE(renderWidget(meter, scale, Qt::black), resting);
    }

    void silenceRestsAtTheLeftStop()
    {
        // Zero and negative levels have no finite logarithm, and 1e-6 is -120 dB, far below the
        // scale. All three are expected at the left stop.
        QCOMPARE(OutputMeter::needleAngle(0.0f), -140.0);
        QCOMPARE(OutputMeter::needleAngle(-1.0f), -140.0);
        QCOMPARE(OutputMeter::needleAngle(1e-6f), -140.0);
    }

    // Stroked 3 wide in 58 x 42: from (0, 27.3) to (58, 18.9), highest at
    // (20.88, 4.2), lowest at (30.16, 37.8).
    void logoInItsFrame()
    {
        MixerLogo logo;
        logo.resize(58, 42);
        const QImage image = renderWidget(logo, scale);
        // The background is transparent, so alpha is the logo's own. Above 128 means that the
        // stroke covers more than half of the pixel.
        auto inked = [&](int x, int y) { return qAlpha(image.pixel(x, y)) > 128; };
        // The start values lie outside the image, so a logo that painted nothing fails the checks
        // below.
        int top = image.height(), bottom = -1;
        double topX = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (!inked(x, y))
                    continue;
                // Rows are scanned from the top, so this holds just once, for the leftmost inked
                // pixel of the highest row.
                if (y < top) {
                    top = y;
                    topX = (x + 0.5) / scale;
                }
                bottom = std::max(bottom, y);
            }
        }
        // Half of the stroke's width, 1.5, lies above the corner point: 4.2 - 1.5 = 2.7 points.
        QVERIFY(std::abs(top / scale - (4.2 - 1.5)) < 0.5);
        QVERIFY(std::abs(topX - 20.88) < 1.0);
        // The lower edge of the last inked row is bottom + 1, compared with 37.8 + 1.5 = 39.3
        // points.
        QVERIFY(std::abs((bottom + 1) / scale - (37.8 + 1.5)) < 0.5);
        // The mean height of the ink in one pixel column. An empty column gives 0 / 0, a NaN that
        // fails the comparison.
        auto columnCentre = [&](int x) {
            double sum = 0, count = 0;
            for (int y = 0; y < image.height(); ++y) {
                if (inked(x, y)) {
                    sum += (y + 0.5) / scale;
                    ++count;
                }
            }
            return sum / count;
        };
        QVERIFY(std::abs(columnCentre(0) - 27.3) < 0.3);
        QVERIFY(std::abs(columnCentre(image.width() - 1) - 18.9) < 0.3);
    }

    // A plate 10 high carries lines at 1, 4 and 7; each is brighter than the
    // plate a point above and below it.
    void brushedLineRows()
    {
        MetalPanel panel;
        panel.setScrews(false);
        const QMargins m = MetalPanel::shadowMargins();
        // The shadow margins are added around the plate, so that plateRect() comes out 60 by 10.
        panel.resize(60 + m.left() + m.right(), 10 + m.top() + m.bottom());
        const QImage image = renderWidget(panel, scale, Qt::black);
        const QRectF plate = panel.plateRect();
        // Reads one pixel in the middle of the plate's width, `y` points below its top edge.
        auto rowBrightness = [&](qreal y) {
            return brightness(image.pixel(int((plate.left() + 30) * scale), int((plate.top() + y) * scale)));
        };
        for (qreal y : {1.0, 4.0, 7.0}) {
            // Row 0 is the border's.
            if (y > 1)
                QVERIFY2(rowBrightness(y) > rowBrightness(y - 1) + 2, qPrintable(QString::number(y)));
            QVERIFY2(rowBrightness(y) > rowBrightness(y + 1) + 2, qPrintable(QString::number(y)));
        }
        // Between lines the plate only darkens downward.
        QVERIFY(rowBrightness(2.5) >= rowBrightness(5.5));
    }

    void screws_data()
    {
        QTest::addColumn<bool>("screws");
        QTest::newRow("with screws") << true;
        QTest::newRow("without screws") << false;
    }
    void screws()
    {
        QFETCH(bool, screws);
        MetalPanel panel;
        panel.setScrews(screws);
        const QMargins m = MetalPanel::shadowMargins();
        panel.resize(202 + m.left() + m.right(), 510 + m.top() + m.bottom());
        const QImage image = renderWidget(panel, scale, Qt::black);
        const QRectF plate = panel.plateRect();
        const qreal w = plate.width(), h = plate.height();
        // The screws sit 9 points in from both edges at each corner.
        for (const QPointF centre : {QPointF(9, 9), QPointF(9, h - 9), QPointF(w - 9, 9), QPointF(w - 9, h - 9)}) {
            // The plate beside the screw, on the same row.
            const QColor bare
                = pixelAt(image, scale, plate.topLeft() + centre + QPointF(centre.x() < w / 2 ? 6 : -6, 0));
            // Off the slot, on the dark head.
            const QColor head = pixelAt(image, scale, plate.topLeft() + centre + QPointF(-1.2, -1.2));
            // On the slot, rising to the right.
            const QColor slot = pixelAt(image, scale, plate.topLeft() + centre + QPointF(0.8, -0.8));
            if (screws) {
                // Compared with the plate beside the screw rather than with fixed colours, because
                // the plate's own brightness changes with height.
                QVERIFY(head.value() < bare.value() / 2);
                QVERIFY(slot.value() > bare.value() * 2);
            } else {
                // The same spots must now be plain plate. The 12 steps leave room for its gradient
                // and brush lines.
                QVERIFY(std::abs(head.value() - bare.value()) < 12);
                QVERIFY(std::abs(slot.value() - bare.value()) < 12);
            }
        }
    }

    // Outside the rounded corners only the black shadow shows: no line,
    // screw or border paints there.
    void nothingOutsideTheRoundedCorners()
    {
        MetalPanel panel;
        const QMargins m = MetalPanel::shadowMargins();
        panel.resize(202 + m.left() + m.right(), 510 + m.top() + m.bottom());
        // Over a transparent background an unpainted pixel and a black shadow both read as red,
        // green and blue 0, whatever their alpha.
        const QImage image = renderWidget(panel, scale);
        const QRectF plate = panel.plateRect();
        const qreal r = MetalPanel::cornerRadius;
        for (const QPointF corner :
            {plate.topLeft(), plate.topRight() - QPointF(1.0 / scale, 0), plate.bottomLeft() - QPointF(0, 1.0 / scale),
                plate.bottomRight() - QPointF(1.0 / scale, 1.0 / scale)}) {
            // One step along each axis toward the plate's middle, so the same loop serves all four
            // corners.
            const QPointF inward(corner.x() < plate.center().x() ? 1 : -1, corner.y() < plate.center().y() ? 1 : -1);
            const QPointF arcCentre = corner + r * inward;
            for (int dy = 0; dy < int(r * scale); ++dy) {
                for (int dx = 0; dx < int(r * scale); ++dx) {
                    const QPointF p = corner + QPointF(inward.x() * dx, inward.y() * dy) / scale;
                    const QPointF d = p - arcCentre;
                    // Skips the plate and one point beyond its arc, where smoothed edge pixels may
                    // carry colour. The corner itself is about 1.41 * r from the arc's centre, so
                    // pixels are left to check only if r is above about 2.4.
                    if (std::hypot(d.x(), d.y()) < r + 1.0)
                        continue;
                    const QRgb pixel = image.pixel(int(p.x() * scale), int(p.y() * scale));
                    QVERIFY2(qRed(pixel) == 0 && qGreen(pixel) == 0 && qBlue(pixel) == 0,
                        qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
                }
            }
        }
    }

    void lampGlow_data()
    {
        QTest::addColumn<bool>("lit");
        QTest::newRow("lit") << true;
        QTest::newRow("dark") << false;
    }
    void lampGlow()
    {
        QFETCH(bool, lit);
        MixerLED led(MixerStyle::green());
        led.setLit(lit);
        led.resize(led.sizeHint());
        const QImage image = renderWidget(led, scale);
        const QPointF centre = QRectF(led.rect()).center();
        // A ring two points outside the lamp's edge.
        double alpha = 0;
        int hue = -1;
        // Steps of 15 degrees give 24 samples, so the glow's alpha is summed from all around the
        // lamp.
        for (int degrees = 0; degrees < 360; degrees += 15) {
            const qreal a = qDegreesToRadians(qreal(degrees));
            const QColor c = pixelAt(image, scale, centre + (MixerLED::diameter / 2 + 2) * QPointF(cos(a), sin(a)));
            alpha += c.alphaF();
            // A fully transparent pixel has no colour of its own, so the hue is kept from the last
            // sample that showed something.
            hue = c.alpha() > 0 ? c.hue() : hue;
        }
        if (lit) {
            // A mean alpha above 0.05 over the 24 samples.
            QVERIFY(alpha > 24 * 0.05);
            QVERIFY(std::abs(hue - MixerStyle::green().hue()) < 10);
        } else {
            // Exactly zero: a dark lamp must paint nothing at all on the ring.
            QCOMPARE(alpha, 0.0);
        }
    }

    // Each press switches both the key's gradient and its shadow.
    void muteKeySwitchesItsLook()
    {
        MuteButton button(QStringLiteral("Input 2"));
        button.resize(166, button.sizeHint().height());
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        const QRectF key = button.keyRect();
        // The focus ring would cover the shadow.
        button.clearFocus();
        // Two samples, one on the key's face near its top left and one 1.5 points below its lower
        // edge, in the shadow. The transparent background makes the shadow's alpha readable.
        auto look = [&] {
            const QImage image = renderWidget(button, scale);
            return std::pair{pixelAt(image, scale, QPointF(key.left() + 12, key.top() + 4)),
                pixelAt(image, scale, QPointF(key.center().x(), key.bottom() + 1.5))};
        };
        const auto [offFace, offShadow] = look();
        QTest::mouseClick(&button, Qt::LeftButton, {}, key.center().toPoint());
        QVERIFY(button.muted());
        const auto [onFace, onShadow] = look();
        // The pressed key is a strong yellow-orange, while the released one below is a nearly
        // neutral dark grey.
        QVERIFY(onFace.hue() >= 30 && onFace.hue() <= 50 && onFace.saturation() > 100);
        QVERIFY(offFace.saturation() < 10 && std::abs(offFace.valueF() - 0.26) < 0.05);
        QVERIFY2(onShadow.hue() >= 25 && onShadow.hue() <= 45 && onShadow.alpha() > 0,
            qPrintable(onShadow.name(QColor::HexArgb)));
        // The released key's shadow is almost black and more opaque than the coloured one of the
        // pressed key.
        QVERIFY(offShadow.value() < 10 && offShadow.alpha() > onShadow.alpha());
        QTest::mouseClick(&button, Qt::LeftButton, {}, key.center().toPoint());
        QVERIFY(!button.muted());
        // A second press must bring back exactly the first look, not just a similar one.
        QCOMPARE(look(), std::pair(offFace, offShadow));
    }
};

// QTEST_MAIN creates the QApplication that widgets need even when they are only drawn into an
// image.
QTEST_MAIN(GeometryTest)
#include "GeometryTest.moc"
