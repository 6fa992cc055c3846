#pragma once
// The setter of an observed property of the observable models
// (DeviceManager, MixerRouting): it stores the value and calls the
// property's change signal only when the value changed. No Qt needed: a
// signal is a member function that the owner calls.
//
// Threads: the owner's.

#include <utility>

namespace ovelith {

// Stores `value` in `field` on every call, an equal one too (a setting is
// stored as assigned: -0 replaces 0); calls `(owner.*changed)()` when the two
// were not equal. Written with `==`, so that a NaN is a change every time.
template <typename Owner, typename Field, typename Value>
void setObserved(Owner& owner, Field& field, Value&& value, void (Owner::*changed)())
{
    const bool isChange = !(field == value);
    field = std::forward<Value>(value);
    if (isChange)
        (owner.*changed)();
}

} // namespace ovelith
