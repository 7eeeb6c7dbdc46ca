#pragma once

#include "hivemesh/transport/kernel/tz_smart_ptr.h"
#include "hivemesh/transport/platform/cp_mutex.h"
#include "hivemesh/transport/platform/plf_thread_timer.h"
#include "hivemesh/transport/platform/plf_time.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class cpCTimer;

// Checks the running timers on every 100 ms tick of the library thread and fires those that are due. One
// instance per library start, made with the library mutex on the library thread (its construction starts
// the thread timer there). The list of registrations is guarded by the library mutex, so timers may be
// started and stopped from any thread that holds it.
class cpCTimerManager {
public:
    explicit cpCTimerManager(const tzSmartPtr& mutex);
    // Stops the thread timer and drops every registration; may run on another thread once the library
    // thread's loop has ended.
    ~cpCTimerManager();
    cpCTimerManager(const cpCTimerManager&) = delete;
    cpCTimerManager& operator=(const cpCTimerManager&) = delete;

    // Registers a running timer; the manager takes no reference on it.
    void Add(cpCTimer* timer, std::uint32_t tag);

    // Takes out the first registration of the timer (none: nothing happens).
    void Remove(cpCTimer* timer);

    // Takes out every registration of the timer; a timer calls it when it is destroyed.
    void Forget(cpCTimer* timer);

    // Fires the due timers, in the order of registration. A clock that moved 3 s or more, either way, since
    // the last tick reschedules every timer from now; a shorter stall lets a timer catch up one expiry per
    // tick. Nothing happens once the thread timer is gone.
    void Tick();

    // The number of registrations, for diagnostics.
    std::size_t GetRegistrationCount() const;

private:
    struct Registration {
        cpCTimer* timer;
        std::uint32_t tag;
    };

    bool ClockJumpedSinceLastTick(const plfTimeStamp& now) const REQUIRES(g_libraryMutex);

    tzSmartPtr m_mutex; // the library mutex
    std::unique_ptr<plfThreadTimer> m_threadTimer GUARDED_BY(g_libraryMutex);
    std::vector<Registration> m_registrations GUARDED_BY(g_libraryMutex);
    plfTimeStamp m_lastTick GUARDED_BY(g_libraryMutex); // 0 until the first tick
};

// The timer manager of the running library start; null when there is none.
extern cpCTimerManager* g_pTimerManager;
