#pragma once
// The analogue-style output level meter: a parchment dial whose needle
// swings from a pivot below the face over -40...+3 dB of RMS level, and a
// CLIP column with its own lamp beside it. Laid out for 248 x 98.
//
// The window refreshes it about 20 times a second, so everything but the
// needle is cached per size and pixel ratio, and a setter that does not
// change the value, or moves the needle's tip by less than an eighth of a
// pixel, repaints nothing. The needle is not damped here: any
// ballistics belong to the level the caller supplies.
//
// Threads: main thread only.

#include "ui/controls/ControlsAccessibility.h"

#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace ovelith {

class ClipIndicator;

class OutputMeter : public QWidget, public AccessibleControl {
    Q_OBJECT
public:
    static constexpr QSize layoutSize{248, 98};
    static constexpr int columnSpacing = 12;

    explicit OutputMeter(QWidget* parent = nullptr);

    float rms() const { return rms_; }
    void setRms(float rms);
    bool clipped() const;
    void setClipped(bool clipped);

    // The dial's angle for a level in dB, in degrees from the positive x
    // axis toward positive y (y down): -140 at -40 dB and below, -40 at
    // +3 dB and above.
    static qreal angleForLevel(double levelDB);
    // The needle's angle for `rms`: the left stop for silence.
    static qreal needleAngle(float rms);

    // The dial face in widget coordinates; the needle's pivot lies 16 below it.
    QRectF faceRect() const;
    ClipIndicator* clipColumn() const { return clip_; }

    QSize sizeHint() const override { return layoutSize; }

    QAccessible::Role accessibleRole() const override { return QAccessible::Indicator; }
    QString accessibleLabel() const override;
    QString accessibleValueText() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void renderCache(qreal dpr);
    // The needle at `angle`, from its pivot to its tip.
    QLineF needleLine(qreal angle) const;
    // What a repaint must cover for the needle at `angle`.
    QRect needleBounds(qreal angle) const;

    float rms_ = 0;
    qreal shownAngle_ = -140; // where the needle is drawn: within a fraction of a pixel of rms_'s
    ClipIndicator* clip_;
    QPixmap dial_; // face, arc, marks and labels
    QImage needle_; // the needle along the x axis, turned into place by a paint
    QPixmap overlay_; // texts and border, over the needle
};

} // namespace ovelith
