#pragma once

#include "port/message_queue.h"
#include "port/mutex.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <thread>

class CJobManager;

// The library thread and what it made. The thread makes the library mutex and the job manager (and with
// it the transport), signals its start, and then pumps its message queue so that the transport's socket
// notifications and thread timer run, until it is told to stop. The object is made and destroyed on the
// application thread; destroying it stops the thread, waits for it and destroys the job manager.
class CDownloadLibThread {
public:
    CDownloadLibThread();
    virtual ~CDownloadLibThread();
    CDownloadLibThread(const CDownloadLibThread&) = delete;
    CDownloadLibThread& operator=(const CDownloadLibThread&) = delete;

    // Starts the thread; its message queue exists before it runs, so the stop message always reaches it.
    void Start();

    // Waits at most `limit` for the thread's start signal; the job manager it made (null when it made
    // none), or null on time-out. A manager that the thread makes after a time-out is only destroyed.
    CJobManager* WaitForJobManager(std::chrono::milliseconds limit);

    // Test seams: how long the stop waits before it reports a thread that does not end (3000 ms unless
    // changed), and a function that the library threads started from now on run once they made their job
    // manager, before they signal their start (none unless set).
    static void SetStopWaitForTesting(std::chrono::milliseconds limit);
    static void SetStartHookForTesting(std::function<void()> hook);

private:
    // A one-shot signal that a waiter may give up on.
    class Signal {
    public:
        void Set();
        bool WaitFor(std::chrono::milliseconds limit);

    private:
        port::Mutex m_mutex;
        std::condition_variable m_changed;
        bool m_set GUARDED_BY(m_mutex) = false;
    };

    void ThreadProc(std::function<void()> startHook);
    void RunMessageLoop();

    // Written by the library thread before it signals the start; read here only after that signal or
    // after the thread has ended.
    std::unique_ptr<CJobManager> m_pJobManager;
    std::thread m_thread;
    port::ThreadId m_threadId = 0;
    Signal m_started;
    Signal m_ended;
    // The run flag of this start's message loop: a later start has its own, so it never revives this one.
    std::atomic<bool> m_running{false};
};
