#include "hivemesh/transport/platform/plf_thread_timer.h"

#include "hivemesh/transport/platform/cp_mutex.h"
#include "hivemesh/transport/platform/cp_timer_manager.h"
#include "port/mutex.h"

#include <atomic>
#include <chrono>

namespace {

constexpr std::chrono::milliseconds kTickInterval{100};

std::atomic<plfThreadTimer*> g_currentThreadTimer{nullptr};
std::atomic<int> g_threadTimerCount{0};

// The timer procedure's reference to the library mutex. Set on the library thread and emptied on the
// thread that destroys the timer manager, so the holder itself is guarded.
port::Mutex g_procedureMutexLock;
tzSmartPtr g_procedureMutex GUARDED_BY(g_procedureMutexLock);

void setProcedureMutex(const tzSmartPtr& mutex) {
    const port::MutexLock guard(g_procedureMutexLock);
    g_procedureMutex = mutex;
}

tzSmartPtr procedureMutex() {
    const port::MutexLock guard(g_procedureMutexLock);
    return g_procedureMutex;
}

void tickTimerManager(void* owner) {
    static_cast<cpCTimerManager*>(owner)->Tick();
}

} // namespace

tzResult plf_CreateThreadTimer(cpCTimerManager* owner, std::unique_ptr<plfThreadTimer>& out,
                               const tzSmartPtr& mutex) {
    auto timer = std::make_unique<plfThreadTimer>();
    timer->callback = &tickTimerManager;
    timer->owner = owner;
    g_currentThreadTimer.store(timer.get());
    setProcedureMutex(mutex);
    timer->id = port::setThreadTimer(kTickInterval, [](port::TimerId) { plf_ThreadTimerProc(); });
    if (timer->id == 0) {
        // The descriptor goes away: the procedure must not find it as the current one.
        plfThreadTimer* expected = timer.get();
        g_currentThreadTimer.compare_exchange_strong(expected, nullptr);
        return PLF_E_FAIL;
    }
    out = std::move(timer);
    g_threadTimerCount.fetch_add(1);
    return PLF_S_OK;
}

void plf_DestroyThreadTimer(std::unique_ptr<plfThreadTimer> timer) {
    if (!timer) {
        return;
    }
    g_currentThreadTimer.store(nullptr);
    g_threadTimerCount.fetch_sub(1);
    setProcedureMutex(tzSmartPtr());
    port::killThreadTimer(timer->id);
}

void plf_ThreadTimerProc() {
    // The guard keeps its own reference: the mutex unlocked at the end is the one locked here, even when
    // the tick's work empties the procedure's reference meanwhile.
    const cpCMutexGuard guard(procedureMutex());
    plfThreadTimer* current = g_currentThreadTimer.load();
    if (g_threadTimerCount.load() != 0 && current != nullptr) {
        current->callback(current->owner);
    }
}
