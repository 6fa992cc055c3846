#pragma once
// The console's shared colours, gradients and fonts. Every value is built
// once, on first use, and never changes; the platform's standard orange,
// red, green and grey are fixed sRGB values here so the console looks the
// same on every desktop theme.
//
// Threads: main thread only (the values are built on first access).

#include <QColor>
#include <QFont>
#include <QLinearGradient>

namespace ovelith {

class MixerStyle {
public:
    // Warm off-white: the colour of all text, symbols, scale marks and the logo.
    static const QColor& lettering();
    // Brushed silver of knob caps and the power switch: four evenly spaced grey
    // stops from the top-left to the bottom-right corner of whatever it fills
    // (object bounding mode).
    static const QLinearGradient& silver();

    static const QColor& orange();
    static const QColor& red();
    static const QColor& green();
    static const QColor& grey();

    // Grey of white level 0.075 behind everything.
    static const QColor& windowBackground();
    // Black at opacity 0.65: the boxes behind read-outs.
    static const QColor& readoutBackground();
    static constexpr qreal readoutCornerRadius = 4;

    // The application font at `pixelSize` device-independent pixels.
    static QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);
    // The system's fixed-pitch font at `pixelSize`.
    static QFont monospacedFont(int pixelSize, QFont::Weight weight = QFont::Normal);
};

} // namespace ovelith
