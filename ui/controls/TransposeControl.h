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

#include "ui/controls/KnobControl.h"

class QLabel;

namespace ovelith {

class SymbolButton;

class TransposeControl : public KnobControl {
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

    SymbolButton* minusButton() const { return minus_; }
    SymbolButton* plusButton() const { return plus_; }
    QLabel* valueLabel() const { return label_; }

    QAccessible::Role accessibleRole() const override { return QAccessible::Slider; }
    QString accessibleLabel() const override;
    QString accessibleValueText() const override;
    double accessibleMinimum() const override { return minimumSemitones; }
    double accessibleMaximum() const override { return maximumSemitones; }
    void accessibleSetValue(double value) override;

signals:
    void valueChanged(int value);

protected:
    double currentValue() const override { return value_; }
    qreal pointerDegrees() const override { return pointerAngle(value_); }
    void stepBy(int direction) override { write(static_cast<long long>(value_) + direction); }
    void dragFrom(double start, qreal down) override;
    void resetToZero() override { write(0); }

    void changeEvent(QEvent* event) override;

private:
    void write(long long candidate);
    void display(int value);
    void retranslate();

    int value_ = 0;
    SymbolButton* minus_;
    QLabel* label_;
    SymbolButton* plus_;
};

} // namespace ovelith
