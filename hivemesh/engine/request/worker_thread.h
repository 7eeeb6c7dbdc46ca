#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

// A request worker thread that is joined, never detached. The session that started it joins it; a worker
// that ends its own session (its listener deletes the session from inside the worker's final report)
// cannot join itself and hands itself over instead: the handed-over threads are joined as they end, at the
// latest by JoinHandedOver, which Hivemesh_Finalize calls, so that no worker outlives the library.
//
// Threads: Join and HandOver are called by the owner's threads, one at a time for a given object;
// JoinHandedOver by the application thread. Bounded: the handed-over threads that ended are joined
// whenever another one is handed over, so at most the ones still ending wait there.
class CWorkerThread {
public:
    CWorkerThread() = default;
    // Starts a thread that runs `body`.
    explicit CWorkerThread(std::function<void()> body);
    // Joins a thread still held.
    ~CWorkerThread();
    CWorkerThread(CWorkerThread&& other) noexcept = default;
    CWorkerThread& operator=(CWorkerThread&& other) noexcept;

    bool Joinable() const { return m_thread.joinable(); }
    // Kept by a moved-from object too, so that a list entry whose thread another owner joins still names it.
    std::thread::id Id() const { return m_id; }
    // True once `body` has returned: a join then does not wait for more than the thread's exit.
    bool HasEnded() const { return m_ended && m_ended->load(); }

    void Join();
    // Hands the thread over to be joined by another thread; this object is empty afterwards. Called on the
    // thread itself, or by an owner that leaves a thread to end on its own.
    void HandOver();

    // Joins every handed-over thread, also those handed over meanwhile. Not on a worker thread.
    static void JoinHandedOver();
    // The worker threads started and not yet joined, in the whole process.
    static std::size_t RunningCountForTesting();

private:
    std::thread m_thread;
    std::thread::id m_id;
    std::shared_ptr<std::atomic<bool>> m_ended;
};
