/*
 * Stacks the header, the channel panel and the status text, and ties them to a ContentView.
 * Showing the widget starts the view, and closing its top-level window stops it. In between,
 * metersRefreshed drives the meters and clip lamps, and statusMessagesChanged drives the text.
 */
#include "ui/ConsoleWindow.h"

#include "ui/ChannelPanel.h"
#include "ui/ContentView.h"
#include "ui/HeaderPanel.h"
#include "ui/QtText.h"
#include "ui/controls/MixerStyle.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QLabel>

namespace ovelith {

ConsoleWindow::ConsoleWindow(ContentView& contentView, QWidget* parent) : QWidget(parent), view_(contentView)
{
    setObjectName(QStringLiteral("console"));
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, MixerStyle::windowBackground());
    background.setColor(QPalette::WindowText, MixerStyle::lettering());
    setPalette(background);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(8, 8, 8, 8);
    root->setSpacing(4);
    header_ = new HeaderPanel(view_, this);
    root->addWidget(header_);
    channels = new ChannelPanel(view_, this);
    root->addWidget(channels);
    status = new QLabel(this);
    status->setObjectName(QStringLiteral("statusText"));
    status->setFont(MixerStyle::font(13));
    status->setContentsMargins(12, 12, 12, 12);
    status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A message containing characters such as < is shown as written instead of being taken for
    // rich text.
    status->setTextFormat(Qt::PlainText);
    status->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    status->setWordWrap(true);
    QPalette orange = status->palette();
    orange.setColor(QPalette::WindowText, MixerStyle::orange());
    status->setPalette(orange);
    root->addWidget(status);
    root->addStretch(1);

    connect(&view_, &ContentView::statusMessagesChanged, this, &ConsoleWindow::showStatus);
    connect(&view_, &ContentView::metersRefreshed, this, [this] {
        header_->showMeters();
        channels->showClips();
    });
    status->hide();
}

QSize ConsoleWindow::minimumSizeHint() const
{
    // Each dimension takes the larger value: a layout needing 1100 by 730 gives 1180 by 730.
    return layout()->totalMinimumSize().expandedTo(minimumContentSize);
}

void ConsoleWindow::showStatus()
{
    QStringList lines;
    for (const auto& message : view_.statusMessages())
        lines.append(qs(message));
    status->setText(lines.join(QLatin1Char('\n')));
    status->setVisible(!lines.isEmpty());
    // Tells the enclosing layout that the size hints have changed with the text, so that it asks
    // for the minimum again.
    updateGeometry();
}

void ConsoleWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Close events go to the top-level window, which may be another widget than this one, so that
    // window is filtered. Being shown again in the same window installs nothing new; after a move
    // to another window the filter moves along.
    if (watchedWindow != window()) {
        if (watchedWindow)
            watchedWindow->removeEventFilter(this);
        watchedWindow = window();
        watchedWindow->installEventFilter(this);
    }
    // Appearing loads the device lists: the first status shown is theirs.
    view_.appear();
    // Called directly because the view reports status changes only from a queued comparison, and
    // not at all for messages that already stood when it was constructed.
    showStatus();
}

bool ConsoleWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The event is only observed: it still reaches the window, after disappear() has run.
    if (watched == watchedWindow && event->type() == QEvent::Close)
        view_.disappear();
    return QWidget::eventFilter(watched, event);
}

} // namespace ovelith
