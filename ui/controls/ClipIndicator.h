#pragma once
// The CLIP caption with a red lamp: in a row at the top of every channel
// strip, or stacked in a column beside the output meter's dial. One
// element to assistive technology ("Übersteuerung" or "Ausgang
// übersteuert", "Ja" / "Nein"). The lamp's glow needs MixerLED::glowMargin
// of room, which the widget keeps around it.
//
// Threads: main thread only.

#include "ui/controls/ControlsAccessibility.h"

#include <QPixmap>
#include <QWidget>

#include <optional>

namespace ovelith {

class ClipIndicator : public QWidget, public AccessibleControl {
    Q_OBJECT
public:
    enum class Arrangement {
        StripRow, // caption, then the lamp to its right
        OutputColumn, // caption above the lamp, for the output meter
    };

    explicit ClipIndicator(QWidget* parent = nullptr);
    ClipIndicator(Arrangement arrangement, QWidget* parent = nullptr);

    bool lit() const { return lit_; }
    void setLit(bool lit);

    QSize sizeHint() const override;

    // The lamp's centre in widget coordinates.
    QPointF lampCentre() const;

    QAccessible::Role accessibleRole() const override { return QAccessible::Indicator; }
    QString accessibleLabel() const override;
    QString accessibleValueText() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QFont captionFont() const;
    QSizeF captionSize() const;

    Arrangement arrangement_;
    bool lit_ = false;
    // Shaped once: text layout is most of a repaint's cost.
    QPixmap caption_;
    mutable std::optional<QSizeF> captionSize_;
};

} // namespace ovelith
