/*
 * Supplies Qt with accessibility interfaces for widgets that also derive from one of the control
 * classes. Qt passes a widget to the factory, which finds out by dynamic_cast which of those
 * classes it implements and wraps it to match. The interfaces keep no copy of a label or value but
 * ask the control at each query, so a change needs no update here. Actions and value writes travel
 * the other way, into the button's click or the control's own step and set methods.
 */
#include "ui/controls/ControlsAccessibility.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QWidget>

namespace ovelith {
namespace {

class ControlInterface : public QAccessibleWidget {
public:
    ControlInterface(QWidget* widget, AccessibleControl* control)
        : QAccessibleWidget(widget, control->accessibleRole()), control_(control)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            return control_->accessibleLabel();
        case QAccessible::Value:
        case QAccessible::Description:
            return control_->accessibleValueText();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    // A button keeps the press (and for a checkable one, the toggle) action
    // and shows its checked state.
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // For a widget that is no button this is null, and the state stays as QAccessibleWidget
        // reports it.
        if (auto* b = button()) {
            s.checkable = b->isCheckable();
            s.checked = b->isChecked();
            s.pressed = b->isDown();
        }
        return s;
    }
    QStringList actionNames() const override
    {
        QStringList names;
        if (auto* b = button()) {
            names << pressAction();
            if (b->isCheckable())
                names << toggleAction();
        }
        return names + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override
    {
        // Press and toggle both click, since clicking a checkable button is what toggles it. On a
        // disabled button the action is used up here without effect and does not reach the base
        // class.
        if (auto* b = button(); b && (name == pressAction() || name == toggleAction())) {
            if (b->isEnabled())
                b->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

protected:
    QAbstractButton* button() const { return qobject_cast<QAbstractButton*>(widget()); }

    AccessibleControl* control_;
};

// QAccessibleWidget is already the action interface; the steps join its actions.
class AdjustableInterface : public ControlInterface, public QAccessibleValueInterface {
public:
    AdjustableInterface(QWidget* widget, AdjustableControl* control)
        : ControlInterface(widget, control), adjustable_(control)
    {
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast must come before the pointer turns into void*: this class has two interface
        // bases at different addresses, and Qt reads the result as a QAccessibleValueInterface.
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return ControlInterface::interface_cast(type);
    }

    QVariant currentValue() const override { return adjustable_->accessibleValue(); }
    void setCurrentValue(const QVariant& value) override
    {
        bool ok = false;
        const double v = value.toDouble(&ok);
        // A failed conversion yields 0, which would otherwise be written as if it were a real
        // value.
        if (ok)
            adjustable_->accessibleSetValue(v);
    }
    QVariant maximumValue() const override { return adjustable_->accessibleMaximum(); }
    QVariant minimumValue() const override { return adjustable_->accessibleMinimum(); }
    QVariant minimumStepSize() const override { return 1.0; }

    QStringList actionNames() const override
    {
        return QStringList{increaseAction(), decreaseAction()} + ControlInterface::actionNames();
    }
    // Names other than the two steps go on to ControlInterface, which keeps the button actions and
    // Qt's own ones reachable.
    void doAction(const QString& name) override
    {
        if (name == increaseAction())
            adjustable_->accessibleStep(+1);
        else if (name == decreaseAction())
            adjustable_->accessibleStep(-1);
        else
            ControlInterface::doAction(name);
    }

private:
    AdjustableControl* adjustable_;
};

// The widget still gets an interface, but one with no role and no text, marked invisible and not
// focusable.
class HiddenInterface : public QAccessibleWidget {
public:
    explicit HiddenInterface(QWidget* widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = true;
        s.focusable = false;
        return s;
    }
    QString text(QAccessible::Text) const override { return {}; }
};

QAccessibleInterface* controlsFactory(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    // AdjustableControl derives from AccessibleControl, so it has to be tested first; in the other
    // order an adjustable control would be wrapped without its value interface. The casts are
    // dynamic_cast because these classes are not QObjects.
    if (auto* adjustable = dynamic_cast<AdjustableControl*>(widget))
        return new AdjustableInterface(widget, adjustable);
    if (auto* control = dynamic_cast<AccessibleControl*>(widget))
        return new ControlInterface(widget, control);
    if (dynamic_cast<HiddenFromAccessibility*>(widget))
        return new HiddenInterface(widget);
    // Null leaves the widget to Qt's other factories.
    return nullptr;
}

} // namespace

void installControlsAccessibility()
{
    // The initialiser of a static local runs on the first call alone, so later constructors do not
    // register the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(controlsFactory);
        return true;
    }();
    (void)installed;
}

} // namespace ovelith
