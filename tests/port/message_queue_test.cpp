/*
 * Tests the port message queues: posting to windows and to thread queues, WM_QUIT ending
 * getMessage, dispatch to window procedures, refused posts to gone or unknown handles, thread
 * queues made before their thread, and foreign targets that are called directly. Tests that need a
 * separate running loop use LoopThread, whose queue exists before its thread starts. The other
 * tests post to the calling thread's own queue and read it with getMessage or the bounded
 * nextMessage.
 */
#include "port/message_queue.h"
#include "port/window.h"
#include "tests/port/message_loop_support.h"

#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <thread>
#include <vector>

namespace {

using port::Message;
using port::WM_USER;
using test_support::LoopThread;
using test_support::nextMessage;

// Kept apart from kTimedOutMessage, so a time-out from nextMessage is never taken for a ping.
constexpr std::uint32_t kPing = WM_USER + 1;

// The two parameters of one ping, as the receiving window procedure saw them.
struct Received {
    std::uintptr_t wParam;
    std::intptr_t lParam;
};

TEST(MessageQueue, PostsFromManyThreadsArriveInTheirOrderAndWakeTheReceiver) {
    // 4 posters with 500 posts each give 2000 messages to wait for.
    constexpr int kPosters = 4;
    constexpr int kPerPoster = 500;
    test_support::Log<Received> received;
    std::promise<port::WindowHandle> windowMade;
    // The window is made in setup, on the receiver thread, so that thread's loop dispatches its
    // messages.
    LoopThread receiver([&] {
        windowMade.set_value(
            port::createWindow([&](port::WindowHandle, std::uint32_t message, std::uintptr_t wParam,
                                   std::intptr_t lParam) -> std::intptr_t {
                if (message == kPing) {
                    received.add(Received{wParam, lParam});
                }
                return 0;
            }));
    });
    // The queue exists before the thread runs: a thread message posted at once is not lost.
    EXPECT_TRUE(port::postThreadMessage(receiver.id(), kPing, 0, 0));
    // Blocks until setup has run, so no poster starts before the window exists.
    const port::WindowHandle window = windowMade.get_future().get();

    std::vector<std::thread> posters;
    for (int poster = 0; poster < kPosters; ++poster) {
        posters.emplace_back([window, poster] {
            for (int sequence = 0; sequence < kPerPoster; ++sequence) {
                // wParam carries the sequence and lParam the poster, so each message can be
                // checked against its own poster's order.
                ASSERT_TRUE(port::postMessage(window, kPing, sequence, poster));
            }
        });
    }
    for (std::thread& poster : posters) {
        poster.join();
    }
    ASSERT_TRUE(received.waitForCount(kPosters * kPerPoster));

    // A missing key starts at 0, so each poster's messages must come as 0, 1, 2 and so on, while
    // different posters may interleave. If the earlier thread ping reached the procedure, its
    // extra (0, 0) would put poster 0 one step off.
    std::map<std::intptr_t, std::uintptr_t> nextFromPoster;
    for (const Received& message : received.values()) {
        EXPECT_EQ(message.wParam, nextFromPoster[message.lParam]++) << "poster " << message.lParam;
    }
}

TEST(MessageQueue, QuitEndsTheLoopWithItsExitCodeAfterEarlierMessages) {
    const port::ThreadId self = port::currentThreadId();
    ASSERT_TRUE(port::postThreadMessage(self, kPing, 7, -7));
    // Posted after the ping, yet the loop must still see the ping first.
    port::postQuitMessage(3);

    Message message;
    ASSERT_TRUE(port::getMessage(message));
    EXPECT_EQ(message.message, kPing);
    EXPECT_EQ(message.wParam, 7u);
    EXPECT_EQ(message.lParam, -7);
    // getMessage returns false on WM_QUIT, and the code given to postQuitMessage comes back in
    // wParam.
    EXPECT_FALSE(port::getMessage(message));
    EXPECT_EQ(message.message, port::WM_QUIT);
    EXPECT_EQ(message.wParam, 3u);
}

TEST(MessageQueue, DispatchRunsTheProcedureAndDestroyingAWindowDropsItsMessages) {
    std::vector<std::uintptr_t> seen;
    const auto record = [&](port::WindowHandle, std::uint32_t, std::uintptr_t wParam, std::intptr_t) {
        seen.push_back(wParam);
        // The return value shows that dispatchMessage passes on the procedure's result, so wParam
        // 2 gives 20.
        return static_cast<std::intptr_t>(wParam * 10);
    };
    const port::WindowHandle doomed = port::createWindow(record);
    const port::WindowHandle kept = port::createWindow(record);
    // Two messages for doomed sit in the queue around the one for kept before doomed is destroyed.
    ASSERT_TRUE(port::postMessage(doomed, kPing, 1, 0));
    ASSERT_TRUE(port::postMessage(kept, kPing, 2, 0));
    ASSERT_TRUE(port::postMessage(doomed, kPing, 3, 0));

    // Only the owning thread may destroy a window.
    std::async(std::launch::async, [doomed] { EXPECT_FALSE(port::destroyWindow(doomed)); }).get();
    // Destroying on the owning thread drops doomed's queued messages 1 and 3, so the next message
    // is kept's.
    ASSERT_TRUE(port::destroyWindow(doomed));
    EXPECT_FALSE(port::isWindow(doomed));

    // Bounded by kEventWait, so a lost message fails the test instead of hanging it.
    const Message message = nextMessage();
    EXPECT_EQ(message.window, kept);
    EXPECT_EQ(port::dispatchMessage(message), 20);
    // A message that names a destroyed window is ignored.
    EXPECT_EQ(port::dispatchMessage(Message{doomed, kPing, 4, 0}), 0);
    // Only kept's wParam 2 reached a procedure.
    EXPECT_THAT(seen, testing::ElementsAre(2u));
}

TEST(MessageQueue, PostsToGoneWindowsAndThreadsFailWithoutHarm) {
    port::WindowHandle windowOfEndedThread = 0;
    port::ThreadId endedThread = 0;
    // The thread ends before anything is posted, so both its id and its window belong to a thread
    // that is gone.
    std::thread([&] {
        endedThread = port::currentThreadId();
        windowOfEndedThread = port::createWindow([](auto...) -> std::intptr_t { return 0; });
    }).join();

    const port::WindowHandle destroyed = port::createWindow([](auto...) -> std::intptr_t { return 0; });
    ASSERT_TRUE(port::destroyWindow(destroyed));
    // The callback fails the test if it is ever called, which shows the post below does not reach
    // it.
    const port::WindowHandle unregistered =
        port::registerTarget([](auto...) { FAIL() << "ended target called"; });
    port::unregisterTarget(unregistered);

    const struct {
        const char* what;
        port::WindowHandle window;
    } windows[] = {
        {"no window", 0},
        {"destroyed window", destroyed},
        {"window of an ended thread", windowOfEndedThread},
        {"unregistered target", unregistered},
        {"handle never given out", unregistered + 1000},
    };
    // Every stale or made-up handle must refuse the post and must not count as a window.
    for (const auto& window : windows) {
        EXPECT_FALSE(port::postMessage(window.window, kPing, 0, 0)) << window.what;
        EXPECT_FALSE(port::isWindow(window.window)) << window.what;
    }
    EXPECT_FALSE(port::postThreadMessage(endedThread, kPing, 0, 0));
    // Thread id 0 names no queue.
    EXPECT_FALSE(port::postThreadMessage(0, kPing, 0, 0));
}

TEST(MessageQueue, QueueMadeForAThreadThatNeverStartedCanBeDiscarded) {
    // No thread adopts this queue, yet it accepts posts until it is discarded.
    const port::ThreadId never = port::createThreadQueue();
    EXPECT_TRUE(port::postThreadMessage(never, kPing, 0, 0));
    port::discardThreadQueue(never);
    EXPECT_FALSE(port::postThreadMessage(never, kPing, 0, 0));
    // Once discarded, the queue can no longer be adopted by a thread either.
    EXPECT_FALSE(port::adoptThreadQueue(never));
}

TEST(ForeignTarget, PostCallsItOnThePostingThreadUntilUnregistered) {
    std::vector<std::tuple<std::uint32_t, std::uintptr_t, std::intptr_t, std::thread::id>> calls;
    const port::WindowHandle target =
        port::registerTarget([&](std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
            calls.emplace_back(message, wParam, lParam, std::this_thread::get_id());
        });
    EXPECT_TRUE(port::isWindow(target));
    // The target is called on the posting thread, as the recorded thread id below shows, with no
    // message loop involved.
    EXPECT_TRUE(port::postMessage(target, kPing, 5, -5));
    port::unregisterTarget(target);
    // Once unregistered, a post fails and the callback is not called again.
    EXPECT_FALSE(port::postMessage(target, kPing, 6, -6));
    EXPECT_THAT(calls, testing::ElementsAre(std::make_tuple(kPing, 5u, -5, std::this_thread::get_id())));
}

TEST(ForeignTarget, UnregisterWaitsForACallThatIsRunning) {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Set at the end of the call and read as unregister returns, to show the call had finished by
    // then.
    std::atomic<bool> callFinished{false};
    const port::WindowHandle target = port::registerTarget([&](auto...) {
        entered.set_value();
        released.wait();
        callFinished = true;
    });
    // The post runs the blocking callback on this thread, so the thread stays inside postMessage
    // until release.
    std::thread poster([target] { port::postMessage(target, kPing, 0, 0); });
    entered.get_future().wait();

    auto unregistering = std::async(std::launch::async, [&] {
        port::unregisterTarget(target);
        return callFinished.load();
    });
    // While the call is held, unregistering must not come back.
    EXPECT_EQ(unregistering.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    // Lets the held call finish; unregister may return only after that, so it must see
    // callFinished as true.
    release.set_value();
    EXPECT_TRUE(unregistering.get());
    poster.join();
}

} // namespace
