#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

// A request worker thread that is joined, never detached: the session that started it joins it. A session is
// never deleted on one of its own workers (an owner that lets it go inside its report hands it to the reaper,
// CReaper), so every worker has a joiner and none outlives the library.
//
// Threads: Join is called by the owner's threads, one at a time for a given object.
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

    // The worker threads started and not yet joined, in the whole process.
    static std::size_t RunningCountForTesting();

private:
    std::thread m_thread;
    std::thread::id m_id;
    std::shared_ptr<std::atomic<bool>> m_ended;
};
