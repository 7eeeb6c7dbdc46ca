/*
 * Tests port thread timers. setThreadTimer returns a nonzero id; when the interval passes, the
 * thread's queue gets WM_TIMER with no window and the id in wParam, and dispatchMessage hands that
 * message to the callback. ManualClock lets the tests move time by hand. With it they show that
 * missed intervals fold into one tick and that killThreadTimer works from another thread and
 * returns false once a timer is gone. A zero interval or an empty callback is refused.
 */
#include "port/message_queue.h"
#include "port/thread_timer.h"
#include "port/window.h"
#include "tests/port/message_loop_support.h"

#include <algorithm>
#include <future>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using port::Message;
using test_support::LoopThread;
using test_support::ManualClock;

constexpr std::uint32_t kBusy = port::WM_USER + 1;
constexpr std::uint32_t kMarker = port::WM_USER + 2;

TEST(ThreadTimer, TicksRepeatThroughDispatchUntilKilled) {
    int ticks = 0;
    port::TimerId seen = 0;
    // On the third tick the callback kills its own timer and posts WM_QUIT, which ends the loop
    // below.
    const port::TimerId timer = port::setThreadTimer(20ms, [&](port::TimerId id) {
        seen = id;
        if (++ticks == 3) {
            EXPECT_TRUE(port::killThreadTimer(id));
            port::postQuitMessage(0);
        }
    });
    ASSERT_NE(timer, 0u);

    Message message;
    while ((message = test_support::nextMessage()).message != port::WM_QUIT) {
        ASSERT_EQ(message.message, port::WM_TIMER) << "no tick in time";
        EXPECT_EQ(message.window, 0u);
        EXPECT_EQ(message.wParam, timer);
        port::dispatchMessage(message);
    }
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(seen, timer);
}

TEST(ThreadTimer, ABusyThreadGetsOneTickNotOnePerMissedInterval) {
    ManualClock clock;
    int ticks = 0;
    ASSERT_NE(port::setThreadTimer(100ms, [&](port::TimerId) { ++ticks; }), 0u);
    const port::WindowHandle window = port::createWindow(
        [&](port::WindowHandle self, std::uint32_t message, std::uintptr_t, std::intptr_t) {
            if (message == kBusy) {
                // The marker is posted after the jump, so the loop runs at least once more with
                // the timer overdue before it quits. A final count of one tick shows the ten
                // overdue intervals produced a single WM_TIMER.
                clock.advance(1s); // ten intervals pass while the thread works
                port::postMessage(self, kMarker, 0, 0);
            } else if (message == kMarker) {
                port::postQuitMessage(0);
            }
            return std::intptr_t{0};
        });
    ASSERT_TRUE(port::postMessage(window, kBusy, 0, 0));

    Message message;
    while (port::getMessage(message)) {
        port::dispatchMessage(message);
    }
    EXPECT_EQ(ticks, 1);
}

TEST(ThreadTimer, KillFromAnotherThreadStopsTheTicksAndKillAfterTheOwnerEndedIsHarmless) {
    ManualClock clock;
    test_support::Log<std::uint32_t> log; // ticks and markers, in the order the loop saw them
    std::promise<std::pair<port::TimerId, port::WindowHandle>> made;
    port::TimerId survivor = 0;
    LoopThread owner([&] {
        const port::TimerId killed =
            port::setThreadTimer(100ms, [&](port::TimerId) { log.add(port::WM_TIMER); });
        // A second timer whose hour-long interval never falls due here. It is left alive so the
        // end of the test can show that a timer goes away with its thread.
        survivor = port::setThreadTimer(1h, [](port::TimerId) {});
        made.set_value({killed, port::createWindow([&](port::WindowHandle, std::uint32_t message,
                                                       std::uintptr_t, std::intptr_t) {
                            log.add(message);
                            return std::intptr_t{0};
                        })});
    });
    // The promise carries the timer id and the window made on the owner thread back to this
    // thread; get() blocks until they exist.
    const auto [timer, window] = made.get_future().get();

    clock.advance(100ms);
    ASSERT_TRUE(port::postMessage(window, kMarker, 0, 0));
    ASSERT_TRUE(log.waitForCount(2)); // the marker and the tick that fell due

    // The kill comes from this thread, not the owner. After another second only the second marker
    // arrives, so the log ends at three entries with one WM_TIMER.
    EXPECT_TRUE(port::killThreadTimer(timer));
    clock.advance(1s);
    ASSERT_TRUE(port::postMessage(window, kMarker, 0, 0));
    ASSERT_TRUE(log.waitForCount(3));
    // The owner thread is stopped before the log is read and before the kills below run, so both
    // timers are gone by then.
    owner.stop();
    const std::vector<std::uint32_t> seen = log.values();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), port::WM_TIMER), 1);
    EXPECT_EQ(seen.size(), 3u);

    EXPECT_FALSE(port::killThreadTimer(timer));
    EXPECT_FALSE(port::killThreadTimer(survivor)); // went with its thread
}

TEST(ThreadTimer, RefusesAnIntervalThatIsNotPositive) {
    // A zero interval and an empty std::function both return 0, the id that means no timer.
    EXPECT_EQ(port::setThreadTimer(0ms, [](port::TimerId) {}), 0u);
    EXPECT_EQ(port::setThreadTimer(100ms, {}), 0u);
}

} // namespace
