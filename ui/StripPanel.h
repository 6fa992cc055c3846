#pragma once
// The plate every channel strip sits on: a brushed-metal panel whose plate
// is 202 × channelStripHeight, with the strip's 18 of padding inside.
//
// Threads: main thread only.

#include "ui/controls/MetalPanel.h"

class QVBoxLayout;

namespace ovelith {

class StripPanel : public MetalPanel {
    Q_OBJECT
public:
    static constexpr int plateWidth = 202;

    // `spacing` between the strip's rows.
    StripPanel(int spacing, QWidget* parent = nullptr);

protected:
    QVBoxLayout* column;
};

} // namespace ovelith
