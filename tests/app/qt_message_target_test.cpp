/*
 * Tests that posts to a QtMessageTarget's handle arrive at its receiver as PortMessageEvent events
 * on the receiver's thread. A Recorder stands in for the receiver: it logs each message with the
 * thread that handled it, can run a hook from inside its handler, and its waitFor pumps the test
 * thread's event loop until enough messages are in. The tests cover posts from several threads at
 * once, delivery while a nested loop runs, and posts after the target is destroyed.
 */
#include "app/qt_message_target.h"
#include "tests/app/qt_test_app.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <gmock/gmock.h>
#include <thread>
#include <vector>

namespace {

// Records every port message it receives, with the thread it arrived on.
class Recorder : public QObject {
public:
    struct Received {
        std::uint32_t message;
        std::uintptr_t wParam;
        std::intptr_t lParam;
        QThread* thread;
    };

    // Other event types go to the base class so the object keeps its normal QObject handling; a
    // port message is consumed by returning true.
    bool event(QEvent* event) override {
        if (event->type() != PortMessageEvent::eventType()) {
            return QObject::event(event);
        }
        const auto* message = static_cast<PortMessageEvent*>(event);
        received.push_back(
            {message->message(), message->wParam(), message->lParam(), QThread::currentThread()});
        if (onMessage) {
            onMessage(*message);
        }
        return true;
    }

    // Runs the event loop until `count` messages are in, for at most 10 seconds.
    bool waitFor(std::size_t count) {
        const QDeadlineTimer deadline(10000);
        while (received.size() < count && !deadline.hasExpired()) {
            // Each round waits at most 50 ms for events, so the 10 second deadline is checked at
            // least that often even when nothing is posted.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        return received.size() >= count;
    }

    std::vector<Received> received;
    std::function<void(const PortMessageEvent&)> onMessage;
};

TEST(QtMessageTargetTest, PostsFromManyThreadsArriveOnTheReceiversThreadInOrder) {
    app_test::qtApp();
    Recorder recorder;
    QtMessageTarget target(&recorder);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 300;

    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                EXPECT_TRUE(port::postMessage(target.handle(), port::WM_USER + 10000, t, i));
            }
        });
    }
    for (std::thread& poster : posters) {
        poster.join();
    }
    ASSERT_TRUE(recorder.waitFor(kThreads * kPerThread));

    // Each poster sends lParam 0, 1, 2 and so on; next[t] is the lParam expected next from thread
    // t, so order is checked within each thread while the threads may interleave freely.
    std::vector<std::intptr_t> next(kThreads, 0);
    for (const Recorder::Received& r : recorder.received) {
        EXPECT_EQ(r.message, port::WM_USER + 10000);
        EXPECT_EQ(r.thread, QThread::currentThread());
        // The assert stops the loop before an out-of-range wParam could index past the end of
        // next.
        ASSERT_LT(r.wParam, static_cast<std::uintptr_t>(kThreads));
        EXPECT_EQ(r.lParam, next[r.wParam]++) << "thread " << r.wParam;
    }
}

TEST(QtMessageTargetTest, MessagesReachTheReceiverInsideANestedLoop) {
    app_test::qtApp();
    Recorder recorder;
    QtMessageTarget target(&recorder);
    QEventLoop nested;
    recorder.onMessage = [&](const PortMessageEvent& message) {
        if (message.message() == 1) {
            // The post comes from another thread that is joined before the nested loop starts, so
            // message 2 is already queued; only the nested exec can deliver it, and its quit is
            // what ends that loop.
            std::thread([&] { port::postMessage(target.handle(), 2, 0, 0); }).join();
            nested.exec(); // ends when message 2 arrives
        } else {
            nested.quit();
        }
    };
    ASSERT_TRUE(port::postMessage(target.handle(), 1, 0, 0));
    ASSERT_TRUE(recorder.waitFor(2));
    EXPECT_EQ(recorder.received[1].message, 2u);
}

TEST(QtMessageTargetTest, PostsFailOnceTheTargetIsGone) {
    app_test::qtApp();
    Recorder recorder;
    port::WindowHandle handle = 0;
    {
        QtMessageTarget target(&recorder);
        handle = target.handle();
        EXPECT_TRUE(port::isWindow(handle));
    }
    // After the target's destructor its handle refuses posts, and the processEvents call confirms
    // that nothing reaches the recorder later.
    EXPECT_FALSE(port::postMessage(handle, 1, 0, 0));
    QCoreApplication::processEvents();
    EXPECT_TRUE(recorder.received.empty());
}

} // namespace
