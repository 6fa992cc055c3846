/*
 * Fixes a strip's outer size as the plate plus its shadow margins and gives subclasses a
 * top-aligned column to fill, with the row spacing they pass.
 */
#include "ui/StripPanel.h"

#include "ui/ContentView.h"

#include <QBoxLayout>

namespace ovelith {

StripPanel::StripPanel(int spacing, QWidget* parent) : MetalPanel(parent)
{
    const auto margins = shadowMargins();
    setFixedSize(plateWidth + margins.left() + margins.right(),
        ContentView::channelStripHeight + margins.top() + margins.bottom());
    column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(spacing);
    column->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
}

} // namespace ovelith
