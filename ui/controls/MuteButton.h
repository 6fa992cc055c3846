#pragma once
// The wide MUTE key at the bottom of a channel strip: orange while muted,
// dark grey otherwise, each with its own shadow. Pressing it (click, or
// Space with focus) inverts `muted`. The key fills the width it is given
// and is 32 high; the widget keeps shadowMargins() of room around it.
//
// mutedChanged is emitted for the user's presses only; setMuted (the
// model's value arriving) changes the look without echoing back.
//
// Threads: main thread only.

#include "ui/controls/ControlsAccessibility.h"

#include <QAbstractButton>

namespace ovelith {

class MuteButton : public QAbstractButton, public AccessibleControl {
    Q_OBJECT
    Q_PROPERTY(bool muted READ muted WRITE setMuted NOTIFY mutedChanged)
public:
    static constexpr qreal keyHeight = 32;
    static constexpr qreal cornerRadius = 4;

    explicit MuteButton(const QString& name, QWidget* parent = nullptr);

    bool muted() const { return isChecked(); }
    void setMuted(bool muted);

    QString name() const { return name_; }

    static QMargins shadowMargins();
    // The key in widget coordinates.
    QRectF keyRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    QAccessible::Role accessibleRole() const override { return QAccessible::Button; }
    QString accessibleLabel() const override;
    QString accessibleValueText() const override;

signals:
    void mutedChanged(bool muted);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
};

} // namespace ovelith
