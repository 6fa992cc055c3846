#pragma once
// A round 14-point lamp in a given colour, lit or dark. Lit, it glows in
// its own colour around the lamp, so the widget keeps glowMargin of room on
// every side (sizeHint 24 x 24); dark, there is no glow at all.
// paintLamp draws the same lamp for views that hold one without a child
// widget (clip indicators). Both looks are cached per colour and pixel
// ratio, so a refresh is one pixmap blit. Hidden from accessibility: the
// views around it say what it shows.
//
// Threads: main thread only.

#include "ui/controls/ControlsAccessibility.h"

#include <QColor>
#include <QWidget>

namespace ovelith {

class MixerLED : public QWidget, public HiddenFromAccessibility {
    Q_OBJECT
public:
    static constexpr qreal diameter = 14;
    static constexpr int glowMargin = 5;

    explicit MixerLED(const QColor& color, QWidget* parent = nullptr);

    bool lit() const { return lit_; }
    void setLit(bool lit);
    QColor color() const { return color_; }
    void setColor(const QColor& color);

    QSize sizeHint() const override;

    // Paints the lamp with its centre at `centre`, the glow included.
    static void paintLamp(QPainter& painter, QPointF centre, const QColor& color, bool lit);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
    bool lit_ = false;
};

} // namespace ovelith
