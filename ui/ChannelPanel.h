#pragma once
// The tall channel panel: the System Audio strip, then the horizontally
// scrolling hardware strips ending in the add button, which scrolls into
// view at the trailing edge whenever a strip is added.
//
// Threads: main thread only.

#include "ui/controls/MetalPanel.h"

#include <QUuid>

#include <map>

class QAbstractButton;
class QHBoxLayout;
class QScrollArea;

namespace ovelith {

class ContentView;
class HardwareStrip;
class SystemAudioStrip;

class ChannelPanel : public MetalPanel {
    Q_OBJECT
public:
    static constexpr int plateHeight = 522; // channelStripHeight + 12

    ChannelPanel(ContentView& view, QWidget* parent = nullptr);

    QScrollArea* scroller() const { return scrollArea; }
    QWidget* addInputElement() const { return addElement; }
    // Shows the strips' clip lamps; repaints nothing else.
    void showClips();

private:
    void showSlots();

    ContentView& view;
    SystemAudioStrip* systemStrip;
    QScrollArea* scrollArea;
    QHBoxLayout* stripRow;
    QWidget* addElement; // the add button with its room around it
    std::map<QUuid, HardwareStrip*> strips;
    std::size_t shownCount = 0;
};

} // namespace ovelith
