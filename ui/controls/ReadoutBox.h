#pragma once
// The dark box behind a read-out (black at opacity 0.65, corner radius 4).
// Its owner gives it a layout with the read-out's texts and padding.
//
// Threads: main thread only.

#include <QWidget>

namespace ovelith {

class ReadoutBox : public QWidget {
    Q_OBJECT
public:
    explicit ReadoutBox(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace ovelith
