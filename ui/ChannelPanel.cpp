/*
 * Keeps a row of hardware strips in step with the slot list of the ContentView, beside a fixed
 * system strip. Clicks on the add button and edits inside a strip go to the view; it changes its
 * list and emits hardwareInputSlotsChanged, and showSlots then rebuilds the row from that list.
 * Strips are matched to slots by id, so a widget stays in use as long as its slot is listed. Clip
 * lamps take a separate path through showClips, which leaves the layout alone.
 */
#include "ui/ChannelPanel.h"

#include "platform/Localization.h"
#include "ui/ContentView.h"
#include "ui/HardwareStrip.h"
#include "ui/QtText.h"
#include "ui/SymbolView.h"
#include "ui/SystemAudioStrip.h"
#include "ui/controls/MixerStyle.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

namespace ovelith {

namespace {

// The small screwless panel with a plus and "Eingang" that adds a strip.
class AddInputButton : public QAbstractButton {
public:
    explicit AddInputButton(QWidget* parent) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("addInputButton"));
        setAccessibleName(qs(localized("Eingang hinzufügen")));
        setCursor(Qt::PointingHandCursor);
        auto* panel = new MetalPanel(this);
        panel->setScrews(false);
        // The panel covers the whole button, so mouse events pass it by and go to the button
        // itself.
        panel->setAttribute(Qt::WA_TransparentForMouseEvents);
        const auto margins = MetalPanel::shadowMargins();
        // The plate comes out at 100 by 106 with the shadow's room added around it. As the size is
        // fixed, setting the panel's geometry once is enough.
        setFixedSize(100 + margins.left() + margins.right(), 106 + margins.top() + margins.bottom());
        panel->setGeometry(rect());
        auto* column = new QVBoxLayout(panel);
        column->setSpacing(8);
        column->setAlignment(Qt::AlignCenter);
        column->addWidget(new SymbolView(Symbol::Plus, 30, 0.6, panel), 0, Qt::AlignHCenter);
        auto* text = new QLabel(qs(localized("Eingang")), panel);
        text->setFont(MixerStyle::font(12));
        column->addWidget(text, 0, Qt::AlignHCenter);
    }

protected:
    // QAbstractButton leaves paintEvent pure virtual, so an override is required. It is empty
    // because the child panel, symbol and label draw everything.
    void paintEvent(QPaintEvent*) override {}
};

} // namespace

ChannelPanel::ChannelPanel(ContentView& contentView, QWidget* parent) : MetalPanel(parent), view(contentView)
{
    setObjectName(QStringLiteral("channelPanel"));
    const auto margins = shadowMargins();
    setFixedHeight(plateHeight + margins.top() + margins.bottom());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // Created before the scrolling row because its height also sets the height of the add element
    // below.
    systemStrip = new SystemAudioStrip(view.routing(), this);
    row->addWidget(systemStrip, 0, Qt::AlignTop);

    scrollArea = new QScrollArea(this);
    scrollArea->setObjectName(QStringLiteral("stripScroller"));
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A slim bar in the 8 below the strips, so the strips keep their height.
    scrollArea->horizontalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:horizontal { height: 8px; background: transparent; margin: 0; }"
        "QScrollBar::handle:horizontal { background: rgba(255, 255, 255, 0.28); border-radius: 4px; min-width: 32px; }"
        "QScrollBar::handle:horizontal:hover { background: rgba(255, 255, 255, 0.4); }"
        "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }"
        "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: transparent; }"));
    // The content widget grows to fill the viewport while the strips are few; once they need more
    // width than that, the row scrolls.
    scrollArea->setWidgetResizable(true);
    scrollArea->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    stripRow = new QHBoxLayout(content);
    stripRow->setContentsMargins(0, 0, 0, 0);
    stripRow->setSpacing(4);
    stripRow->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    addElement = new QWidget(content);
    addElement->setObjectName(QStringLiteral("add-input"));
    auto* addColumn = new QVBoxLayout(addElement);
    addColumn->setContentsMargins(28, 0, 28, 0);
    auto* addButton = new AddInputButton(addElement);
    addColumn->addWidget(addButton, 0, Qt::AlignCenter);
    addElement->setFixedHeight(systemStrip->height());
    stripRow->addWidget(addElement);
    // The add element and this stretch stay at the end: showSlots inserts strips from index 0 and
    // so pushes both to the right.
    stripRow->addStretch(1);
    scrollArea->setWidget(content);
    // The panel's metal shows through the row (setWidget fills it).
    content->setAutoFillBackground(false);
    scrollArea->setAutoFillBackground(false);
    row->addWidget(scrollArea, 1);

    connect(addButton, &QAbstractButton::clicked, this, [this] { view.addSlot(); });
    connect(&view, &ContentView::hardwareInputSlotsChanged, this, &ChannelPanel::showSlots);
    // A changed device list leaves the slots as they are, but each strip has to be given the new
    // devices, which showSlots does as well.
    connect(&view, &ContentView::devicesChanged, this, &ChannelPanel::showSlots);
    showSlots();
}

void ChannelPanel::showSlots()
{
    // Each strip whose slot is still listed moves from the old map into the new one. What then
    // remains in the old map belongs to removed slots and is taken down.
    const auto& slotList = view.hardwareInputSlots();
    const auto devices = view.hardwareDevices();
    std::map<QUuid, HardwareStrip*> kept;
    for (const auto& slot : slotList) {
        auto found = strips.find(slot.id);
        HardwareStrip* strip = nullptr;
        if (found != strips.end()) {
            strip = found->second;
            strips.erase(found);
        } else {
            strip = new HardwareStrip(slot, scrollArea->widget());
            // An edit comes back here synchronously: updateSlot stores the slot, the view emits
            // hardwareInputSlotsChanged and showSlots runs again while the strip is still inside
            // its signal.
            connect(strip, &HardwareStrip::edited, this,
                [this](const HardwareInputSlot& edited) { view.updateSlot(edited); });
            connect(strip, &HardwareStrip::removeRequested, this, [this](const QUuid& id) { view.removeSlot(id); });
        }
        strip->showSlot(slot, devices);
        kept.emplace(slot.id, strip);
    }
    for (const auto& [id, strip] : strips) {
        stripRow->removeWidget(strip);
        strip->hide();
        // Deletion has to wait for the event loop, because the removal may come from this strip's
        // own removeRequested signal, with the strip still on the call stack.
        strip->deleteLater();
    }
    strips = std::move(kept);

    // Display order: the strips as listed, then the add button.
    for (const auto& [id, strip] : strips)
        stripRow->removeWidget(strip);
    // The map is sorted by id, not by display order, so the positions are counted along the slot
    // list.
    int index = 0;
    for (const auto& slot : slotList) {
        auto* strip = strips.at(slot.id);
        stripRow->insertWidget(index++, strip, 0, Qt::AlignTop);
        strip->show();
    }

    // Going from 2 slots to 3 scrolls to the end; a removal, an edit or new devices leave the
    // scroll position alone. The count starts at 0, so slots already present at construction count
    // as added.
    const bool added = slotList.size() > shownCount;
    shownCount = slotList.size();
    if (added) {
        // Once the row has its new width, scroll so the add button ends
        // the view.
        QTimer::singleShot(0, this, [this] {
            scrollArea->widget()->adjustSize();
            auto* bar = scrollArea->horizontalScrollBar();
            // QRect::right() is the last pixel inside, hence the 1. With the add element ending at
            // pixel 1055 and a viewport 800 wide, the value is 256. A negative result for a short
            // row is clamped by the scroll bar to its minimum.
            bar->setValue(addElement->geometry().right() + 1 - scrollArea->viewport()->width());
        });
    }
}

void ChannelPanel::showClips()
{
    // The keys have to match the ones ContentView::refreshMeters stores: "system" here, and
    // "device:" followed by the strip id for a hardware strip.
    systemStrip->showClip(view.clipped("system"));
    for (const auto& [id, strip] : strips)
        strip->showClip(view.clipped(strip->clipKey()));
}

} // namespace ovelith
