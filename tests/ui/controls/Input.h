#pragma once
// Pointer gestures and signal records shared by the controls' tests.

#include <QList>
#include <QSignalSpy>
#include <QTest>

namespace ovelith::test {

// Presses the left button at `press`, moves through the vertical offsets
// `moves` (from the press, in order) and releases at the last one.
inline void dragVertically(QWidget* widget, QPoint press, const QList<int>& moves)
{
    QTest::mousePress(widget, Qt::LeftButton, {}, press);
    for (int dy : moves)
        QTest::mouseMove(widget, press + QPoint(0, dy));
    QTest::mouseRelease(widget, Qt::LeftButton, {}, press + QPoint(0, moves.isEmpty() ? 0 : moves.last()));
}

// The first argument of every signal `spy` recorded.
template <typename T> QList<T> firstArguments(const QSignalSpy& spy)
{
    QList<T> values;
    for (const QList<QVariant>& arguments : spy)
        values << arguments.at(0).value<T>();
    return values;
}

} // namespace ovelith::test
