#include "hivemesh/transport/platform/cp_mutex.h"
#include "hivemesh/transport/platform/cp_timer.h"
#include "hivemesh/transport/platform/cp_timer_manager.h"
#include "tests/port/message_loop_support.h"
#include "tests/transport/timer_test_fixture.h"

#include <gmock/gmock.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using test_support::FireLog;
using testing::ElementsAre;
using testing::ElementsAreArray;

using TimerManager = test_support::ManualTimerTest;

TEST_F(TimerManager, FiresOnTheFirstTickWithinTenMsOfTheDueTime) {
    setTime(10950ms);
    FireLog log;
    const tzSmartPtr timer = startTimer(1000, log);

    for (const auto early : {11000ms, 11930ms, 11939ms}) {
        tickAt(early);
    }
    EXPECT_TRUE(log.at.empty());
    tickAt(11940ms);
    EXPECT_THAT(log.at, ElementsAre(11940));
}

TEST_F(TimerManager, LateTicksDoNotAddUpToDrift) {
    setTime(10950ms);
    FireLog log;
    const tzSmartPtr timer = startTimer(1000, log);

    tickUntil(20100ms, 130ms); // a tick cadence that never meets the due times
    ASSERT_EQ(log.at.size(), 9u);
    for (std::size_t k = 0; k < log.at.size(); ++k) {
        const std::int64_t due = 10950 + 1000 * static_cast<std::int64_t>(k + 1);
        EXPECT_GE(log.at[k], due - 10) << "fire " << k;
        EXPECT_LT(log.at[k], due + 130) << "fire " << k;
    }
}

struct ClockMove {
    std::chrono::milliseconds by;
    std::vector<std::int64_t> firesAfterTheMove; // relative to the first tick after the move
};

class TimerManagerClockMove : public test_support::ManualTimerTest,
                              public testing::WithParamInterface<ClockMove> {};

TEST_P(TimerManagerClockMove, AStallCatchesUpOnePerTickAJumpReschedulesFromNow) {
    FireLog log;
    const tzSmartPtr timer = startTimer(1000, log);
    tickUntil(1000ms, 100ms);
    ASSERT_THAT(log.at, ElementsAre(1000));
    log.at.clear();

    const auto moved = now + GetParam().by;
    tickAt(moved);
    tickUntil(moved + 1100ms, 100ms);
    for (std::int64_t& at : log.at) {
        at -= moved.count();
    }
    EXPECT_THAT(log.at, ElementsAreArray(GetParam().firesAfterTheMove));
}

INSTANTIATE_TEST_SUITE_P(Moves, TimerManagerClockMove,
                         testing::Values(
                             // Expiries at 2 s and 3 s were missed: one per tick, then on time again (5.000 s
                             // is not due at 4.999 s: the 10 ms grace holds within one second only).
                             ClockMove{2999ms, {0, 100, 200, 1100}},
                             // 3 s or more either way: one interval from the tick that saw the jump.
                             ClockMove{3000ms, {1000}}, ClockMove{-3000ms, {1000}}));

TEST_F(TimerManager, ACallbackStopsItselfOrAnotherTimerDueInTheSameTick) {
    FireLog selfStopping, stopping, stopped;
    tzSmartPtr first = startTimer(1000, selfStopping);
    tzSmartPtr second = startTimer(1000, stopping);
    tzSmartPtr third = startTimer(1000, stopped);
    selfStopping.onFire = [&] { first.As<cpCTimer>()->Stop(); };
    stopping.onFire = [&] {
        if (third) {
            third.As<cpCTimer>()->Stop();
            third = nullptr; // the last outside reference: the tick still holds its own
        }
    };

    tickAt(1000ms);
    EXPECT_THAT(selfStopping.at, ElementsAre(1000));
    EXPECT_THAT(stopping.at, ElementsAre(1000));
    EXPECT_TRUE(stopped.at.empty());
    EXPECT_EQ(manager->GetRegistrationCount(), 1u);

    tickUntil(3000ms, 100ms);
    EXPECT_THAT(selfStopping.at, ElementsAre(1000));
    EXPECT_THAT(stopping.at, ElementsAre(1000, 2000, 3000));
}

TEST_F(TimerManager, ADestroyedTimerLeavesNoRegistrationBehind) {
    FireLog running, startedTwice, kept;
    tzSmartPtr dropped = startTimer(1000, running);
    tzSmartPtr doubled = startTimer(1000, startedTwice);
    doubled.As<cpCTimer>()->Start(1000, &FireLog::record, &startedTwice, 0xFFFFFFFF, tzSmartPtr());
    const tzSmartPtr timer = startTimer(1000, kept);
    ASSERT_EQ(manager->GetRegistrationCount(), 4u);

    dropped = nullptr; // never stopped
    doubled = nullptr;
    EXPECT_EQ(manager->GetRegistrationCount(), 1u);
    tickUntil(2000ms, 100ms);
    EXPECT_TRUE(running.at.empty());
    EXPECT_TRUE(startedTwice.at.empty());
    EXPECT_THAT(kept.at, ElementsAre(1000, 2000));
}

TEST_F(TimerManager, IntervalTimesCountPastTwoToThe32MsStillFiresOnTime) {
    constexpr std::uint32_t interval = 2'500'000'000u; // the second expiry lies past 2^32 ms
    FireLog log;
    const tzSmartPtr timer = startTimer(interval, log);

    tickUntil(std::chrono::milliseconds{2 * std::int64_t{interval}}, 2500ms); // below the 3 s jump
    EXPECT_THAT(log.at, ElementsAre(std::int64_t{interval}, 2 * std::int64_t{interval}));
}

TEST(ThreadTimer, ARealMessageLoopTicksTheTimerManagerOnItsOwnThread) {
    ASSERT_TRUE(plf_RegisterTransportClasses());
    tzSmartPtr mutex;
    ASSERT_TRUE(mutex.CreateInstance(CLSID_cpCMutex));
    std::unique_ptr<cpCTimerManager> manager;
    tzSmartPtr timer;
    std::thread::id libraryThread;
    test_support::Log<std::thread::id> fires;

    test_support::LoopThread library([&] {
        // As on the library thread: the manager, and with it the thread timer, is made on the loop's thread.
        libraryThread = std::this_thread::get_id();
        manager = std::make_unique<cpCTimerManager>(mutex);
        g_pTimerManager = manager.get();
        timer.CreateInstance(CLSID_cpCTimer);
        timer.As<cpCTimer>()->Start(
            100,
            [](void* log) {
                static_cast<test_support::Log<std::thread::id>*>(log)->add(std::this_thread::get_id());
            },
            &fires, 0xFFFFFFFF, tzSmartPtr());
    });
    ASSERT_TRUE(fires.waitForCount(2)) << "the thread timer never ticked the manager";
    library.stop();
    EXPECT_EQ(fires.values().front(), libraryThread);

    // As on the application thread once the library thread has ended.
    timer = nullptr;
    g_pTimerManager = nullptr;
    manager.reset();
}

} // namespace
