/*
 * Supplies the shared look. Colours and the gradient are function-local statics, built at the
 * first call and returned by reference, valid until the program ends. Fonts are made anew and
 * returned by value on each call, so they start from the font the application or system reports at
 * that moment.
 */
#include "ui/controls/MixerStyle.h"

#include <QApplication>
#include <QFontDatabase>

namespace ovelith {
namespace {

QColor grey(qreal whiteLevel, qreal opacity = 1.0)
{
    return QColor::fromRgbF(float(whiteLevel), float(whiteLevel), float(whiteLevel), float(opacity));
}

} // namespace

const QColor& MixerStyle::lettering()
{
    static const QColor colour = QColor::fromRgbF(0.87f, 0.85f, 0.80f);
    return colour;
}

const QLinearGradient& MixerStyle::silver()
{
    static const QLinearGradient gradient = [] {
        QLinearGradient g(0, 0, 1, 1);
        // Makes (0, 0) to (1, 1) the diagonal of the filled shape's bounding box. In the default
        // mode the gradient would span a single unit near the origin.
        g.setCoordinateMode(QGradient::ObjectMode);
        const qreal levels[] = {0.96, 0.52, 0.82, 0.45};
        // Stops fall at 0, 1/3, 2/3 and 1. The helper needs its namespace spelled out, because
        // plain grey inside the class finds MixerStyle::grey(), which takes no arguments.
        for (int i = 0; i < 4; ++i)
            g.setColorAt(i / 3.0, ovelith::grey(levels[i]));
        return g;
    }();
    return gradient;
}

const QColor& MixerStyle::orange()
{
    static const QColor colour(250, 150, 20);
    return colour;
}

const QColor& MixerStyle::red()
{
    static const QColor colour(240, 64, 52);
    return colour;
}

const QColor& MixerStyle::green()
{
    static const QColor colour(56, 200, 90);
    return colour;
}

const QColor& MixerStyle::grey()
{
    static const QColor colour(140, 140, 146);
    return colour;
}

const QColor& MixerStyle::windowBackground()
{
    static const QColor colour = ovelith::grey(0.075);
    return colour;
}

const QColor& MixerStyle::readoutBackground()
{
    static const QColor colour = ovelith::grey(0.0, 0.65);
    return colour;
}

QFont MixerStyle::font(int pixelSize, QFont::Weight weight)
{
    // Family and other traits stay those of the application font. The size must be above zero, as
    // QFont ignores other pixel sizes.
    QFont f = QApplication::font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

QFont MixerStyle::monospacedFont(int pixelSize, QFont::Weight weight)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

} // namespace ovelith
