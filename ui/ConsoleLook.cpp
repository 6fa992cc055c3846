/*
 * Gives the whole application the Fusion style and one dark palette, mixed from the MixerStyle
 * colours and a few fixed greys.
 */
#include "ui/ConsoleLook.h"

#include "ui/controls/MixerStyle.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

namespace ovelith {

void applyConsoleLook()
{
    // The application takes ownership of the style. The palette follows afterwards, so that it has
    // the last word over the style's standard palette.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const QColor window = MixerStyle::windowBackground();
    const QColor base = QColor::fromRgbF(0.13f, 0.13f, 0.13f);
    const QColor button = QColor::fromRgbF(0.20f, 0.20f, 0.20f);
    const QColor text = MixerStyle::lettering();
    const QColor dimmed = QColor::fromRgbF(0.5f, 0.5f, 0.48f);

    QPalette palette;
    // Both groups get the same colours, so the console looks the same when its window loses the
    // focus.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::AlternateBase, button);
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::Button, button);
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::ToolTipBase, base);
        palette.setColor(group, QPalette::ToolTipText, text);
        palette.setColor(group, QPalette::PlaceholderText, dimmed);
        palette.setColor(group, QPalette::Highlight, MixerStyle::orange());
        palette.setColor(group, QPalette::HighlightedText, Qt::black);
        // The bevel shades derive from the button grey of 0.20: lighter(150) gives about 0.30,
        // lighter(120) 0.24, darker(120) 0.17 and darker(160) 0.125. Changing the button colour
        // moves them all.
        palette.setColor(group, QPalette::Light, button.lighter(150));
        palette.setColor(group, QPalette::Midlight, button.lighter(120));
        palette.setColor(group, QPalette::Mid, button.darker(120));
        palette.setColor(group, QPalette::Dark, button.darker(160));
        palette.setColor(group, QPalette::Shadow, Qt::black);
        palette.setColor(group, QPalette::BrightText, Qt::white);
        palette.setColor(group, QPalette::Link, MixerStyle::orange());
    }
    // Disabled controls lose contrast: fields take the window colour, text is dimmed, and the
    // highlight turns from orange to button grey. Roles not set here keep the default palette's
    // colours.
    palette.setColor(QPalette::Disabled, QPalette::Window, window);
    palette.setColor(QPalette::Disabled, QPalette::Base, window);
    palette.setColor(QPalette::Disabled, QPalette::Button, button.darker(130));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, dimmed);
    palette.setColor(QPalette::Disabled, QPalette::Text, dimmed);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, dimmed);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, button);
    QApplication::setPalette(palette);
}

} // namespace ovelith
