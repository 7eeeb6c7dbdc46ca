#pragma once

// A timer manager ticked by hand on a clock that moves only when told to, for tests of the transport's
// timers and of what runs on them.

#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/kernel/tz_smart_ptr.h"
#include "hivemesh/transport/platform/cp_timer.h"
#include "hivemesh/transport/platform/cp_timer_manager.h"
#include "hivemesh/transport/platform/plf_transport_classes.h"
#include "tests/port/message_loop_support.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace test_support {

// When a timer fired, in milliseconds of the fixture's clock, and what it does then.
struct FireLog {
    const std::chrono::milliseconds* clock = nullptr;
    std::vector<std::int64_t> at;
    std::function<void()> onFire;

    static void record(void* context) {
        auto* log = static_cast<FireLog*>(context);
        log->at.push_back(log->clock->count());
        if (log->onFire) {
            log->onFire();
        }
    }
};

class ManualTimerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plf_RegisterTransportClasses());
        ASSERT_TRUE(mutex.CreateInstance(CLSID_cpCMutex));
        manager = std::make_unique<cpCTimerManager>(mutex);
        g_pTimerManager = manager.get();
    }

    void TearDown() override {
        g_pTimerManager = nullptr;
        manager.reset();
    }

    // Moves the clock to `at`: milliseconds from a whole second of the wall clock.
    void setTime(std::chrono::milliseconds at) {
        clock_.advance(at - now);
        now = at;
    }

    void tickAt(std::chrono::milliseconds at) {
        setTime(at);
        manager->Tick();
    }

    // Ticks every `step` after the current time, up to and including `until`.
    void tickUntil(std::chrono::milliseconds until, std::chrono::milliseconds step) {
        while (now + step <= until) {
            tickAt(now + step);
        }
    }

    // A new timer that records its fires in `log`, started now.
    tzSmartPtr startTimer(std::uint32_t intervalMs, FireLog& log) {
        log.clock = &now;
        tzSmartPtr timer;
        EXPECT_TRUE(timer.CreateInstance(CLSID_cpCTimer));
        timer.As<cpCTimer>()->Start(intervalMs, &FireLog::record, &log, 0xFFFFFFFF, tzSmartPtr());
        return timer;
    }

    std::chrono::milliseconds now{0};
    tzSmartPtr mutex;
    std::unique_ptr<cpCTimerManager> manager;

private:
    ManualClock clock_; // starts on a whole second
};

} // namespace test_support
