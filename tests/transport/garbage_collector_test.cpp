/*
 * Checks that tzCGarbageCollector holds deferred objects and releases them later, driven by the
 * fixture's manual clock and timers. Each test gets the collector with GetInstance and hands it
 * Probe objects. A Probe records the fixture time when its destructor runs, so each check compares
 * destruction times against when the object was deferred. TearDown destroys the singleton, so the
 * next GetInstance builds a fresh collector on the current clock.
 */
#include "hivemesh/transport/kernel/tz_object.h"
#include "hivemesh/transport/platform/tz_garbage_collector.h"
#include "tests/transport/timer_test_fixture.h"

#include <functional>
#include <gmock/gmock.h>
#include <optional>

namespace {

using namespace std::chrono_literals;
using test_support::FireLog;

// An object that says when it is destroyed.
class Probe : public tzCObject<tzIUnknown> {
public:
    // The callback is stored so the destructor can report the exact moment the object goes.
    explicit Probe(std::function<void()> onDestroyed) : m_onDestroyed(std::move(onDestroyed)) {}
    ~Probe() override { m_onDestroyed(); }

private:
    std::function<void()> m_onDestroyed;
};

class GarbageCollector : public test_support::ManualTimerTest {
protected:
    // The collector is destroyed before the base teardown, so no instance or collection timer of
    // it carries into the next test.
    void TearDown() override {
        tzCGarbageCollector::DestroyInstance();
        ManualTimerTest::TearDown();
    }

    // A probe that notes the fixture's clock when it goes.
    tzSmartPtr makeProbe(std::optional<std::int64_t>& destroyedAt) {
        // The probe holds a reference to destroyedAt, so the optional must outlive the probe.
        return tzSmartPtr(new Probe([this, &destroyedAt] { destroyedAt = now.count(); }));
    }
};

// The timer fires at 500 ms. Its callback hands the last reference to the collector and drops its
// own, yet the object must still exist when the callback ends. Destruction must come more than
// 3000 ms later, after 3500.
TEST_F(GarbageCollector, AnObjectDroppedInItsOwnCallbackGoesInALaterCollection) {
    tzCGarbageCollector* collector = tzCGarbageCollector::GetInstance();
    std::optional<std::int64_t> destroyedAt;
    tzSmartPtr connection = makeProbe(destroyedAt);
    bool aliveAfterTheHandOver = false;

    // The connection's own event drops the connection: its owner lets go of its only reference.
    FireLog event;
    tzSmartPtr eventTimer = startTimer(500, event);
    event.onFire = [&] {
        eventTimer.As<cpCTimer>()->Stop();
        collector->DeferRelease(connection);
        connection = nullptr;
        // An empty destroyedAt here means DeferRelease kept the object alive past the drop of the
        // caller's reference.
        aliveAfterTheHandOver = !destroyedAt.has_value();
    };

    tickUntil(10000ms, 100ms);
    ASSERT_THAT(event.at, testing::ElementsAre(500));
    EXPECT_TRUE(aliveAfterTheHandOver);
    ASSERT_TRUE(destroyedAt.has_value());
    EXPECT_GT(*destroyedAt, 500 + 3000);
}

TEST_F(GarbageCollector, AnEntryLivesBetweenThreeAndAboutSevenSeconds) {
    constexpr std::chrono::milliseconds tick = 10ms;
    // Whatever the phase of the collector's timer within a second and whenever the deferral comes.
    for (const auto collectorPhase : {0ms, 500ms, 999ms}) {
        for (auto deferAfter = 0ms; deferAfter < 6000ms; deferAfter += 333ms) {
            // This moves the clock to the next whole second plus the phase, where the new
            // collector starts. For example, now = 12345 ms with phase 500 gives (12 + 1) * 1000 +
            // 500 = 13500.
            setTime((now / 1000ms + 1) * 1000ms + collectorPhase);
            tzCGarbageCollector* collector = tzCGarbageCollector::GetInstance();
            tickUntil(now + deferAfter, tick);

            std::optional<std::int64_t> destroyedAt;
            const std::int64_t deferredAt = now.count();
            collector->DeferRelease(makeProbe(destroyedAt));
            tickUntil(now + 8000ms, tick);

            ASSERT_TRUE(destroyedAt.has_value())
                << "phase " << collectorPhase.count() << ", after " << deferAfter.count();
            const std::int64_t lived = *destroyedAt - deferredAt;
            EXPECT_GT(lived, 3000) << "phase " << collectorPhase.count() << ", after " << deferAfter.count();
            // The upper bound allows one tick of lateness, since time only advances in 10 ms
            // steps.
            EXPECT_LE(lived, 7000 + tick.count())
                << "phase " << collectorPhase.count() << ", after " << deferAfter.count();
            // This is needed so the next iteration's GetInstance starts a collector at the new
            // phase.
            tzCGarbageCollector::DestroyInstance();
        }
    }
}

// Shutdown destroys every held entry at the current time (1000), even those not yet due. This
// includes one deferred by a destructor while the list empties. It also leaves no timer
// registered.
TEST_F(GarbageCollector, ShutdownReleasesEntriesNotYetDue) {
    tzCGarbageCollector* collector = tzCGarbageCollector::GetInstance();
    std::optional<std::int64_t> first, second, deferredByADestructor;
    collector->DeferRelease(makeProbe(first));
    collector->DeferRelease(makeProbe(second));
    // An object whose destruction defers another one while the collector empties its list.
    collector->DeferRelease(
        tzSmartPtr(new Probe([&] { collector->DeferRelease(makeProbe(deferredByADestructor)); })));
    collector->DeferRelease(tzSmartPtr()); // ignored

    tickAt(1000ms);
    collector->Shutdown();
    EXPECT_EQ(first, 1000);
    EXPECT_EQ(second, 1000);
    EXPECT_EQ(deferredByADestructor, 1000);
    EXPECT_EQ(manager->GetRegistrationCount(), 0u) << "the collection timer is stopped";
}

} // namespace
