#pragma once
// How the controls present themselves to assistive technology (AT-SPI on
// Linux, through Qt's bridge). A control that is one element to the user
// implements AccessibleControl; one the user can adjust implements
// AdjustableControl, whose increase and decrease actions and value writes
// take the same path as the control's own keys. Decorations (logo, lamps)
// are hidden; a panel is a plain container.
//
// The value text is also given as the description: Qt 6.4's AT-SPI bridge
// passes no value text on, and screen readers read the description after
// the name.
//
// Threads: main thread only.

#include <QAccessible>
#include <QString>

namespace ovelith {

// Installs the controls' accessibility factory once; every control's
// constructor calls it.
void installControlsAccessibility();

class AccessibleControl {
public:
    virtual ~AccessibleControl() = default;
    virtual QAccessible::Role accessibleRole() const = 0;
    virtual QString accessibleLabel() const = 0;
    virtual QString accessibleValueText() const = 0;
};

class AdjustableControl : public AccessibleControl {
public:
    virtual double accessibleValue() const = 0;
    virtual double accessibleMinimum() const = 0;
    virtual double accessibleMaximum() const = 0;
    // Writes `value` through the control's own rule.
    virtual void accessibleSetValue(double value) = 0;
    // One step up (+1) or down (-1), as the arrow keys do.
    virtual void accessibleStep(int direction) = 0;
};

// Decorations that assistive technology should skip.
class HiddenFromAccessibility {
public:
    virtual ~HiddenFromAccessibility() = default;
};

} // namespace ovelith
