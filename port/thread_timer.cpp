/*
 * Keeps every thread timer in one mutex-guarded registry keyed by TimerId, and each entry names
 * the ThreadId whose queue receives its ticks. queueDueTimers posts one WM_TIMER for each due
 * timer of a queue and marks it waiting. nextTimerDeadline gives the earliest due time among the
 * timers without a waiting tick. timerTickTaken clears that mark, and runThreadTimer calls the
 * procedure on its owner thread. forgetTimersOf drops all of a thread's timers when its queue
 * closes.
 */
#include "port/thread_timer.h"

#include "port/mutex.h"
#include "port/process_lifetime.h"
#include "port/queue_hooks.h"

#include <memory>
#include <unordered_map>

namespace port {

namespace {

struct ThreadTimer {
    ThreadId owner = 0;
    std::chrono::milliseconds interval{0};
    // Shared so that runThreadTimer can call it after releasing the lock: a procedure that sets or
    // kills timers then takes the lock freely, and a kill during the call leaves the running copy
    // alive.
    std::shared_ptr<const TimerProcedure> procedure;
    MonotonicClock::time_point due;
    bool tickWaiting = false; // a WM_TIMER of this timer sits in the owner's queue
};

struct TimerRegistry {
    Mutex mutex;
    std::unordered_map<TimerId, ThreadTimer> timers GUARDED_BY(mutex);
    TimerId nextId GUARDED_BY(mutex) = 1;
};

TimerRegistry& registry() {
    static port::ProcessLifetime<TimerRegistry> instance;
    return *instance;
}

} // namespace

TimerId setThreadTimer(std::chrono::milliseconds interval, TimerProcedure procedure) {
    if (interval <= std::chrono::milliseconds{0} || !procedure) {
        return 0;
    }
    const ThreadId owner = currentThreadQueue().id();
    TimerRegistry& timers = registry();
    MutexLock guard(timers.mutex);
    const TimerId id = timers.nextId++;
    timers.timers.emplace(id, ThreadTimer{owner, interval,
                                          std::make_shared<const TimerProcedure>(std::move(procedure)),
                                          monotonicNow() + interval, false});
    return id;
}

bool killThreadTimer(TimerId timer) {
    TimerRegistry& timers = registry();
    MutexLock guard(timers.mutex);
    return timers.timers.erase(timer) > 0;
}

void queueDueTimers(ThreadQueue& queue, MonotonicClock::time_point now) {
    TimerRegistry& timers = registry();
    MutexLock guard(timers.mutex);
    for (auto& [id, timer] : timers.timers) {
        if (timer.owner == queue.id() && !timer.tickWaiting && timer.due <= now) {
            timer.tickWaiting = true;
            // The next due time counts from now, not from the old due time: with a 1000 ms
            // interval, a timer due at t=0 but queued at t=3500 is next due at t=4500, so it gets
            // one tick with no catching up.
            timer.due = now + timer.interval;
            queue.post(Message{0, WM_TIMER, id, 0});
        }
    }
}

std::optional<MonotonicClock::time_point> nextTimerDeadline(ThreadId owner) {
    TimerRegistry& timers = registry();
    MutexLock guard(timers.mutex);
    std::optional<MonotonicClock::time_point> earliest;
    for (const auto& [id, timer] : timers.timers) {
        // A timer with a tick waiting cannot post again until that tick is taken, so it sets no
        // deadline; the answer is nothing when no timer of the owner can fire.
        if (timer.owner == owner && !timer.tickWaiting && (!earliest || timer.due < *earliest)) {
            earliest = timer.due;
        }
    }
    return earliest;
}

void timerTickTaken(TimerId timerId) {
    TimerRegistry& timers = registry();
    MutexLock guard(timers.mutex);
    if (const auto found = timers.timers.find(timerId); found != timers.timers.end()) {
        found->second.tickWaiting = false;
    }
}

bool runThreadTimer(TimerId timerId) {
    std::shared_ptr<const TimerProcedure> procedure;
    {
        TimerRegistry& timers = registry();
        MutexLock guard(timers.mutex);
        const auto found = timers.timers.find(timerId);
        // A tick whose timer was killed runs nothing, and neither does a timer called from a
        // thread other than its owner.
        if (found == timers.timers.end() || found->second.owner != currentThreadIdIfAny()) {
            return false;
        }
        procedure = found->second.procedure;
    }
    (*procedure)(timerId);
    return true;
}

void forgetTimersOf(ThreadId owner) {
    TimerRegistry& timers = registry();
    MutexLock guard(timers.mutex);
    std::erase_if(timers.timers, [owner](const auto& entry) { return entry.second.owner == owner; });
}

} // namespace port
