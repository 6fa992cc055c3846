#pragma once
// The transposition of System Audio in whole semitones, -12...+12 (0 is
// bypass): the gain knob's body with a 25-tick scale and, under it, a row
// of a minus button, the value as text ("+7 Halbtöne") and a plus button.
// Drag vertically (one semitone per 8 points, from the value where the drag
// began), Up/Down with focus, the buttons, double-click (0), or the
// accessibility increase/decrease actions.
//
// Every user input is clamped to -12...+12 and, when the result differs,
// sets the value and emits valueChanged. setValue (the model's value
// arriving) shows the value and does not echo back.
//
// Threads: main thread only.

#include "ui/controls/ControlsAccessibility.h"
#include "ui/controls/KnobBody.h"
#include "ui/controls/KnobDrag.h"

#include <QWidget>

#include <optional>

class QLabel;

namespace ovelith {

class SymbolButton;

class TransposeControl : public QWidget, public AdjustableControl {
    Q_OBJECT
    Q_PROPERTY(int value READ value WRITE setValue NOTIFY valueChanged)
public:
    static constexpr int minimumSemitones = -12;
    static constexpr int maximumSemitones = 12;
    static constexpr qreal dragPointsPerSemitone = 8;
    static constexpr qreal dragThreshold = 2;
    static constexpr int controlWidth = 166;

    explicit TransposeControl(QWidget* parent = nullptr);

    int value() const { return value_; }
    void setValue(int value);

    static int clamp(long long semitones);
    // The pointer's angle for `value`, in degrees clockwise from straight up.
    static qreal pointerAngle(int value);
    // The row's text for `value`: a plus sign above zero.
    static QString valueText(int value);

    // The knob's frame in widget coordinates.
    QRectF knobRect() const;
    SymbolButton* minusButton() const { return minus_; }
    SymbolButton* plusButton() const { return plus_; }
    QLabel* valueLabel() const { return label_; }

    QAccessible::Role accessibleRole() const override { return QAccessible::Slider; }
    QString accessibleLabel() const override;
    QString accessibleValueText() const override;
    double accessibleValue() const override { return value_; }
    double accessibleMinimum() const override { return minimumSemitones; }
    double accessibleMaximum() const override { return maximumSemitones; }
    void accessibleSetValue(double value) override;
    void accessibleStep(int direction) override { write(static_cast<long long>(value_) + direction); }

signals:
    void valueChanged(int value);

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void write(long long candidate);
    void show(int value);
    void retranslate();

    int value_ = 0;
    std::optional<int> dragStart_;
    KnobDrag drag_{dragThreshold};
    KnobBody body_;
    SymbolButton* minus_;
    QLabel* label_;
    SymbolButton* plus_;
};

} // namespace ovelith
