/*
 * Fills its whole rectangle with one borderless rounded shape, over which child widgets paint, and
 * keeps to the size hint its layout yields through the fixed policy.
 */
#include "ui/controls/ReadoutBox.h"

#include "ui/controls/MixerStyle.h"

#include <QPainter>

namespace ovelith {

ReadoutBox::ReadoutBox(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ReadoutBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(MixerStyle::readoutBackground());
    painter.drawRoundedRect(rect(), MixerStyle::readoutCornerRadius, MixerStyle::readoutCornerRadius);
}

} // namespace ovelith
