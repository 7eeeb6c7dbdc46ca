#pragma once

#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

namespace app_test {

// How a run of the event loop ended.
enum class LoopEnd { Met, Quit, TimedOut };

// Runs the event loop until `done` holds, the application quits, or `within` passed.
inline LoopEnd RunUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds within = std::chrono::seconds(10)) {
    if (done())
        return LoopEnd::Met;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.exit(1);
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] { loop.exit(2); });
    poll.start();
    deadline.start(within);
    switch (loop.exec()) {
    case 1:
        return LoopEnd::Met;
    case 2:
        return LoopEnd::TimedOut;
    default:
        return LoopEnd::Quit;
    }
}

} // namespace app_test
