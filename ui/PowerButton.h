#pragma once
// The round silver power switch of the header. It looks the same in every
// mixer state (the status column's lamp shows the state); its accessible
// value says the state.
//
// Threads: main thread only.

#include "ui/controls/DropShadow.h"

#include <QAbstractButton>

namespace ovelith {

class PowerButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr qreal diameter = 48;

    explicit PowerButton(QWidget* parent = nullptr);

    // "Startet", "Ein" or "Aus", as a screen reader reads it.
    void setStateText(const QString& text);

    QSize sizeHint() const override;
    // The 48 × 48 circle in widget coordinates.
    QRectF circleRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;
    void focusInEvent(QFocusEvent* event) override;

private:
    DropShadow shadow{3, QPointF(0, 2)};
    bool keyboardFocus = false; // the ring shows only for focus by keyboard
};

} // namespace ovelith
