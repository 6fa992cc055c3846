#pragma once
// The console window's content: the header, the channel panel and the
// orange status text, which takes no room while there is nothing to say.
// It binds the controls to the window model and runs the model's hooks:
// appear() when shown, disappear() when its window is closed (minimising
// or switching workspaces is not closing).
//
// Threads: main thread only.

#include <QWidget>

class QLabel;

namespace ovelith {

class ChannelPanel;
class ContentView;
class HeaderPanel;

class ConsoleWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize minimumContentSize{1180, 694};
    static constexpr QSize idealContentSize{1250, 724};

    ConsoleWindow(ContentView& view, QWidget* parent = nullptr);

    ContentView& view() const { return view_; }
    HeaderPanel* header() const { return header_; }
    ChannelPanel* channelPanel() const { return channels; }
    QLabel* statusText() const { return status; }

    QSize sizeHint() const override { return idealContentSize; }
    // At least 1180 × 694, and tall enough for the status text: a window
    // showing messages grows rather than covering the strips.
    QSize minimumSizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showStatus();

    ContentView& view_;
    HeaderPanel* header_;
    ChannelPanel* channels;
    QLabel* status;
    QWidget* watchedWindow = nullptr;
};

} // namespace ovelith
