/*
 * Answers wall and monotonic time from the system's clocks, or from a test source held in one
 * atomic pointer that every thread reads.
 */
#include "port/clock.h"

#include <atomic>

namespace port {

namespace {
std::atomic<ClockSource*> g_testSource{nullptr};
} // namespace

WallClock::time_point wallNow() {
    ClockSource* source = g_testSource.load(std::memory_order_acquire);
    return source ? source->wallNow() : WallClock::now();
}

MonotonicClock::time_point monotonicNow() {
    ClockSource* source = g_testSource.load(std::memory_order_acquire);
    return source ? source->monotonicNow() : MonotonicClock::now();
}

void setClockSourceForTesting(ClockSource* source) {
    // Release pairs with the readers' acquire, so they see the source fully built.
    g_testSource.store(source, std::memory_order_release);
}

} // namespace port
