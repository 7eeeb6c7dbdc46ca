#pragma once

#include <chrono>

namespace port {

using WallClock = std::chrono::system_clock;      // CLOCK_REALTIME: time stamps, seconds since 1970
using MonotonicClock = std::chrono::steady_clock; // CLOCK_MONOTONIC: deadlines and waits

// Where the time comes from. The system's clocks unless a test installs its own.
class ClockSource {
public:
    virtual ~ClockSource() = default;
    virtual WallClock::time_point wallNow() = 0;
    virtual MonotonicClock::time_point monotonicNow() = 0;
};

WallClock::time_point wallNow();
MonotonicClock::time_point monotonicNow();

// Replaces the clocks for every thread; nullptr restores the system's. The source must outlive its use.
void setClockSourceForTesting(ClockSource* source);

} // namespace port
