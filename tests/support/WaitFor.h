#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <functional>

// Runs the event loop until condition holds or timeoutMs have passed. Unlike
// QTest::qWaitFor it does not sleep between rounds, so an exchange of many
// datagrams runs at the speed of the sockets.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QTimer tick; // wakes the loop now and then so the deadline is seen
    tick.start(5);
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}
