/*
 * Runs the library thread. Start creates the thread's message queue and then the thread.
 * ThreadProc builds the library mutex and the job manager, signals m_started, and pumps messages
 * until it is stopped. It then shuts the manager down and signals m_ended. The destructor stops
 * the loop, posts a quit message and waits on m_ended, then joins and destroys the manager. Each
 * Signal is a mutex-guarded flag with a condition variable.
 */
#include "hivemesh/engine/download_lib_thread.h"

#include "hivemesh/engine/job_manager.h"
#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/kernel/tz_smart_ptr.h"
#include "hivemesh/transport/net/nw_net_classes.h"
#include "hivemesh/transport/platform/cp_mutex.h"
#include "hivemesh/transport/platform/plf_transport_classes.h"
#include "hivemesh/transport/platform/ut_log.h"

#include <utility>

namespace {

// Exceeding this wait only causes a log line; the join that follows still blocks.
std::chrono::milliseconds g_stopWait{3000};
std::function<void()> g_startHook;

} // namespace

void CDownloadLibThread::Signal::Set() {
    {
        port::MutexLock lock(m_mutex);
        m_set = true;
    }
    m_changed.notify_all();
}

bool CDownloadLibThread::Signal::WaitFor(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    port::MutexLock lock(m_mutex);
    while (!m_set) {
        if (lock.waitUntil(m_changed, deadline) == std::cv_status::timeout) {
            // Returns the flag at the deadline, so a Set that races the time-out still counts.
            return m_set;
        }
    }
    return true;
}

void CDownloadLibThread::SetStopWaitForTesting(std::chrono::milliseconds limit) {
    g_stopWait = limit;
}

void CDownloadLibThread::SetStartHookForTesting(std::function<void()> hook) {
    g_startHook = std::move(hook);
}

CDownloadLibThread::CDownloadLibThread() = default;

CDownloadLibThread::~CDownloadLibThread() {
    // If Start was never called, nothing is joined and only the manager is reset.
    if (m_thread.joinable()) {
        m_running = false;
        port::postThreadMessage(m_threadId, port::WM_QUIT, 0, 0);
        if (!m_ended.WaitFor(g_stopWait)) {
            // No thread can be ended safely from outside: wait for it to come to its end.
            ut_LogWrite("[SDK]CDownloadLibThread::~CDownloadLibThread() - Force TerminateThread");
        }
        m_thread.join();
    }
    ut_LogWrite("[SDK]CDownloadLibThread::~CDownloadLibThread() - Destroy JobManager");
    m_pJobManager.reset();
}

void CDownloadLibThread::Start() {
    m_running = true;
    m_threadId = port::createThreadQueue();
    // The hook is copied here, so changing it later does not affect this thread.
    m_thread = std::thread(&CDownloadLibThread::ThreadProc, this, g_startHook);
}

CJobManager* CDownloadLibThread::WaitForJobManager(std::chrono::milliseconds limit) {
    // A successful wait can still return null when the thread could not create the mutex.
    return m_started.WaitFor(limit) ? m_pJobManager.get() : nullptr;
}

void CDownloadLibThread::ThreadProc(std::function<void()> startHook) {
    port::adoptThreadQueue(m_threadId);
    plf_RegisterTransportClasses();
    nw_RegisterNetClasses();

    tzSmartPtr libraryMutex;
    // Both signals are set on failure, so neither a waiter nor the destructor stalls.
    if (!libraryMutex.CreateInstance(CLSID_cpCMutex)) {
        m_started.Set();
        m_ended.Set();
        return;
    }
    // Anyone else taking this mutex blocks until the manager and the hook are finished.
    libraryMutex.As<cpCMutex>()->Lock();
    m_pJobManager = std::make_unique<CJobManager>(libraryMutex);
    if (startHook) {
        startHook();
    }
    m_started.Set();
    libraryMutex.As<cpCMutex>()->Unlock();

    RunMessageLoop();
    ut_LogWrite("[SDK]CDownloadLibThread::_ThreadProc() - Exit GetMessage Loop");
    // The manager is shut down on this thread before m_ended is set, so the destructor resets it
    // only afterwards.
    m_pJobManager->Shutdown();

    libraryMutex = nullptr;
    m_ended.Set();
}

void CDownloadLibThread::RunMessageLoop() {
    port::Message message;
    while (port::getMessage(message)) {
        // A message that arrives after the stop is not dispatched.
        if (!m_running) {
            break;
        }
        port::dispatchMessage(message);
    }
}
