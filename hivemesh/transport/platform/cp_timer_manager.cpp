/*
 * Holds the registrations of running timers under the library mutex and fires those that are due
 * on each thread-timer tick. Tick copies the registrations into held references under the guard
 * and fires them after the guard's scope, so callbacks may add, remove or release timers. A clock
 * that jumped between ticks restarts every timer's count from now. The destructor drops the thread
 * timer, after which Tick returns at once.
 */
#include "hivemesh/transport/platform/cp_timer_manager.h"

#include "hivemesh/transport/platform/cp_mutex.h"
#include "hivemesh/transport/platform/cp_timer.h"

#include <algorithm>

cpCTimerManager* g_pTimerManager = nullptr;

namespace {

constexpr std::int64_t kClockJumpMs = 3000;

std::int64_t toMilliseconds(const plfTimeStamp& stamp) {
    // The arithmetic is 64-bit, so seconds x 1000 cannot overflow.
    return std::int64_t{stamp.seconds} * 1000 + stamp.milliseconds;
}

} // namespace

cpCTimerManager::cpCTimerManager(const tzSmartPtr& mutex) : m_mutex(mutex) {
    // Without a thread timer the manager keeps its registrations but never ticks.
    plf_CreateThreadTimer(this, m_threadTimer, m_mutex);
}

cpCTimerManager::~cpCTimerManager() {
    {
        const cpCMutexGuard guard(m_mutex);
        plf_DestroyThreadTimer(std::move(m_threadTimer));
        m_registrations.clear();
    }
    m_mutex = nullptr;
}

void cpCTimerManager::Add(cpCTimer* timer, std::uint32_t tag) {
    const cpCMutexGuard guard(m_mutex);
    m_registrations.push_back(Registration{timer, tag});
}

void cpCTimerManager::Remove(cpCTimer* timer) {
    const cpCMutexGuard guard(m_mutex);
    const auto found = std::find_if(m_registrations.begin(), m_registrations.end(),
                                    [timer](const Registration& entry) { return entry.timer == timer; });
    if (found != m_registrations.end()) {
        m_registrations.erase(found);
    }
}

void cpCTimerManager::Forget(cpCTimer* timer) {
    const cpCMutexGuard guard(m_mutex);
    std::erase_if(m_registrations, [timer](const Registration& entry) { return entry.timer == timer; });
}

void cpCTimerManager::Tick() {
    // Each timer of the snapshot is held by a reference of its own, so a callback may stop or release any
    // timer, its own included, without pulling it from under the rest of this tick.
    std::vector<tzSmartPtr> snapshot;
    plfTimeStamp now;
    {
        const cpCMutexGuard guard(m_mutex);
        if (m_registrations.empty() || !m_threadTimer) {
            // m_lastTick is left unchanged here, so the first tick after an empty spell of 3 s or
            // more counts as a jump and restarts the timers from now.
            return;
        }
        now = plf_GetTimeStamp();
        const bool clockJumped = ClockJumpedSinceLastTick(now);
        m_lastTick = now;
        snapshot.reserve(m_registrations.size());
        for (const Registration& entry : m_registrations) {
            snapshot.emplace_back(entry.timer);
            if (clockJumped) {
                // Last tick at 100.000 s and now at 104.500 s: 4500 ms is at least 3000, so each
                // timer counts its intervals from now again.
                entry.timer->Schedule(true);
            }
        }
    }
    for (const tzSmartPtr& held : snapshot) {
        cpCTimer* timer = held.As<cpCTimer>();
        if (timer->IsDue(now)) {
            // Fire moves the due time by one interval only, so a timer several intervals behind
            // fires once per tick until it catches up.
            timer->Fire();
        }
    }
}

std::size_t cpCTimerManager::GetRegistrationCount() const {
    const cpCMutexGuard guard(m_mutex);
    return m_registrations.size();
}

bool cpCTimerManager::ClockJumpedSinceLastTick(const plfTimeStamp& now) const {
    const std::int64_t last = toMilliseconds(m_lastTick);
    // A zero last tick means no tick has happened yet, so the first tick never reports a jump.
    if (last == 0) {
        return false;
    }
    const std::int64_t moved = toMilliseconds(now) - last;
    return moved >= kClockJumpMs || moved <= -kClockJumpMs;
}
