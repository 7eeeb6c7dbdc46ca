#pragma once

#include "hivemesh/transport/kernel/tz_object.h"
#include "hivemesh/transport/kernel/tz_smart_ptr.h"
#include "hivemesh/transport/platform/plf_time.h"

#include <cstdint>

// An interval timer of the library thread (class id CLSID_cpCTimer). A running timer is registered with
// the timer manager (g_pTimerManager), which fires it from the 100 ms tick of the library thread. The n-th
// expiry lies exactly n intervals after the start, so late ticks never add up to drift.
//
// Start, Stop and Restart are made on the library thread or under the library mutex, and so is the
// release of a timer's last reference.

// What a timer calls on expiry, with the context given to Start.
using cpTimerCallback = void (*)(void* context);

// Tags of the transport's timers. A tag is kept with the registration and has no effect on scheduling.
inline constexpr std::uint32_t CP_TIMER_TAG_GARBAGE_COLLECTOR = 0x1000001;
inline constexpr std::uint32_t CP_TIMER_TAG_SOCKET_MANAGER = 0x1000002;
inline constexpr std::uint32_t CP_TIMER_TAG_CONNECT_TIMEOUT = 0x1000003;

class cpCTimer : public tzCObject<tzIUnknown> {
public:
    cpCTimer() = default;
    // Takes out whatever registration the timer still has, so the manager never reaches a destroyed timer.
    ~cpCTimer() override;

    // Runs the callback every interval from now on. The keep-alive reference (replacing an earlier one)
    // stays until the timer is destroyed, also across Stop. The timer must not be running: stop it first.
    // Always PLF_S_OK.
    virtual tzResult Start(std::uint32_t intervalMs, cpTimerCallback callback, void* context,
                           std::uint32_t tag, tzSmartPtr keepAlive);

    // Takes the timer out of the manager; it fires no more, also later in a tick that is under way. Always
    // PLF_S_OK.
    virtual tzResult Stop();

    // Counts the intervals from now again; the registration stays as it is. Always PLF_S_OK.
    virtual tzResult Restart();

private:
    friend class cpCTimerManager;

    // Moves the due time to the next interval after the start; with `restart` the start becomes now first.
    // 64-bit arithmetic: count x interval passes 2^32 ms on long-running timers.
    void Schedule(bool restart);

    // Whether the timer is due at `now`; up to 10 ms early counts as due within the same second.
    bool IsDue(const plfTimeStamp& now) const;

    // Schedules the next interval, then calls the callback; nothing when the timer is stopped.
    void Fire();

    cpTimerCallback m_callback = nullptr;
    void* m_context = nullptr;
    plfTimeStamp m_due;
    plfTimeStamp m_start;
    std::uint32_t m_intervalMs = 0;
    tzSmartPtr m_keepAlive;
    std::uint64_t m_count = 0; // intervals since the start
};
