#pragma once
// Counting a Qt signal's emissions in a test whose fixture compares many
// counts at once (a QSignalSpy per signal would keep every argument list).
//
// Threads: the thread of `context`.

#include <QObject>

namespace ovelith::test {

// Adds one to `count` at each emission of `signal` by `sender`, for as long
// as `context` lives.
template <typename Sender, typename Signal>
QMetaObject::Connection countEmissions(const Sender* sender, Signal signal, const QObject* context, int& count)
{
    return QObject::connect(sender, signal, context, [&count] { ++count; });
}

// The same for as long as `sender` lives.
template <typename Sender, typename Signal>
QMetaObject::Connection countEmissions(const Sender* sender, Signal signal, int& count)
{
    return countEmissions(sender, signal, sender, count);
}

} // namespace ovelith::test
