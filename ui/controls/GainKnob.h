#pragma once
// The rotary gain control of a channel strip: a knob with a printed scale
// from -60 to +20 dB and, under it, an editable field with the value in
// whole decibels. Drag vertically (0.5 dB per point, from the value where
// the drag began), Up/Down with focus (1 dB), double-click (0 dB), the
// accessibility increase/decrease actions (1 dB) or type a number into the
// field (committed on Return and when the field loses focus).
//
// Every user input goes through clampAndRound and, when the result differs,
// sets the value and emits valueChanged. setValue (the model's value
// arriving) shows the value as it is, even outside the range, and does not
// echo back.
//
// Threads: main thread only.

#include "ui/controls/KnobControl.h"

#include <optional>

class QLineEdit;
class QLabel;

namespace ovelith {

class GainKnob : public KnobControl {
    Q_OBJECT
    Q_PROPERTY(double value READ value WRITE setValue NOTIFY valueChanged)
public:
    static constexpr double minimumDB = -60;
    static constexpr double maximumDB = 20;
    static constexpr double dragDBPerPoint = 0.5;
    static constexpr qreal dragThreshold = 1;

    GainKnob(const QString& name, QWidget* parent = nullptr);
    ~GainKnob() override;

    double value() const { return value_; }
    void setValue(double value);

    QString name() const { return name_; }

    // The value a user input of `candidate` writes: nothing when it is not
    // finite, else clamped to -60...+20 and rounded to a whole decibel with
    // halves away from zero.
    static std::optional<double> clampAndRound(double candidate);
    // The pointer's angle for `value`, in degrees clockwise from straight up.
    static qreal pointerAngle(double value);

    QLineEdit* field() const { return field_; }

    QAccessible::Role accessibleRole() const override { return QAccessible::Slider; }
    QString accessibleLabel() const override;
    QString accessibleValueText() const override;
    double accessibleMinimum() const override { return minimumDB; }
    double accessibleMaximum() const override { return maximumDB; }
    void accessibleSetValue(double value) override { write(value); }

signals:
    void valueChanged(double value);

protected:
    double currentValue() const override { return value_; }
    qreal pointerDegrees() const override { return pointerAngle(value_); }
    void stepBy(int direction) override { write(value_ + direction); }
    void dragFrom(double start, qreal down) override { write(start - dragDBPerPoint * down); }
    void resetToZero() override { write(0); }

    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void write(double candidate);
    void display(double value);
    void commitField();
    void applyName();
    QString fieldText() const;

    QString name_;
    double value_ = 0;
    QLineEdit* field_;
    QLabel* unit_;
};

} // namespace ovelith
