/*
 * Keeps one timer's callback and due time and registers it with g_pTimerManager, whose Tick asks
 * IsDue and then calls Fire. Due times count whole intervals from m_start, so expiry n lies at
 * start + n x interval.
 */
#include "hivemesh/transport/platform/cp_timer.h"

#include "hivemesh/transport/platform/cp_timer_manager.h"

cpCTimer::~cpCTimer() {
    if (g_pTimerManager != nullptr) {
        g_pTimerManager->Forget(this);
    }
}

tzResult cpCTimer::Start(std::uint32_t intervalMs, cpTimerCallback callback, void* context, std::uint32_t tag,
                         tzSmartPtr keepAlive) {
    m_callback = callback;
    m_context = context;
    m_intervalMs = intervalMs;
    m_keepAlive = keepAlive;
    Schedule(true);
    if (g_pTimerManager != nullptr) {
        g_pTimerManager->Add(this, tag);
    }
    return PLF_S_OK;
}

tzResult cpCTimer::Stop() {
    if (g_pTimerManager != nullptr) {
        g_pTimerManager->Remove(this);
    }
    m_due = plfTimeStamp{};
    m_callback = nullptr;
    return PLF_S_OK;
}

tzResult cpCTimer::Restart() {
    Schedule(true);
    return PLF_S_OK;
}

void cpCTimer::Schedule(bool restart) {
    if (restart) {
        m_start = plf_GetTimeStamp();
        m_count = 0;
    }
    ++m_count;
    // Start at 10.900 s with a 250 ms interval, first expiry: 250 x 1 + 900 = 1150 ms past second
    // 10, so the timer is due at 11.150.
    const std::uint64_t sinceStartSecond = std::uint64_t{m_intervalMs} * m_count + m_start.milliseconds;
    m_due.seconds = m_start.seconds + static_cast<std::uint32_t>(sinceStartSecond / 1000);
    m_due.milliseconds = static_cast<std::uint32_t>(sinceStartSecond % 1000);
}

bool cpCTimer::IsDue(const plfTimeStamp& now) const {
    return now.seconds > m_due.seconds ||
           (now.seconds == m_due.seconds && now.milliseconds + 10 >= m_due.milliseconds);
}

void cpCTimer::Fire() {
    if (m_callback == nullptr) {
        return;
    }
    // The next due time is set before the callback runs, so a Restart or Stop made inside the
    // callback has the last word.
    Schedule(false);
    m_callback(m_context);
}
