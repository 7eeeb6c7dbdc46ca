#pragma once

#include "port/mutex.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

// Ends what must not be ended where it is let go. An object is never deleted inside one of its own reports
// (a session's final report to its owner, a launcher's report that makes its owner drop it), nor on a thread
// that holds a lock its destruction would wait for: whoever lets such an object go hands it to the reaper,
// which ends it on a thread of its own, one end after the other in the order they were handed over.
//
// An end never runs early: the destructor that the reaper runs detaches the object's listener, which waits
// for a report in progress (CListenerBinding), and joins the object's workers, so the report that handed the
// object over has returned before the object goes. The reaper's thread holds no lock while it runs an end:
// an end may take the library mutex for the object's own fields, as on any other thread, and may hand over
// further ends. The kernel's garbage collector, which releases transport objects from inside their own
// callbacks, stays as it is; the reaper ends the objects of the engine.
//
// Threads: Delete and Run come from any thread and never wait. Flush waits for ends that may need any lock
// of the library, so it is called without one. The library's reaper (Library) is joined by
// Hivemesh_Finalize; its thread starts with the first end handed over and runs until Join, and an end
// handed over later starts it again. Its place among the locks: hivemesh/engine/lock_order.md.
class CReaper {
public:
    CReaper() = default;
    // Joins (see Join).
    ~CReaper();
    CReaper(const CReaper&) = delete;
    CReaper& operator=(const CReaper&) = delete;

    // The library's reaper; it lives as long as the process.
    static CReaper& Library();

    // Deletes `object` on the reaper's thread (nothing for null).
    template <class T> void Delete(std::unique_ptr<T> object) {
        if (object) {
            Run([held = std::shared_ptr<T>(std::move(object))]() mutable { held.reset(); });
        }
    }
    // Runs `end` on the reaper's thread: for an end that is more than a delete (detach, then delete).
    void Run(std::function<void()> end);

    // Waits until every end handed over before this call has run. On the reaper's own thread (an end that
    // flushes) the ends still waiting run right here, since the thread cannot wait for itself.
    void Flush();
    // Runs every end handed over, also those handed over meanwhile, and ends the reaper's thread.
    void Join();

private:
    struct End {
        std::uint64_t number;
        std::function<void()> run;
    };

    void StartThreadLocked() REQUIRES(m_mutex);
    void Loop();
    // The oldest end waiting, now marked running; none when none waits (with `wait`, none only once the
    // reaper is being joined and nothing waits).
    std::optional<End> TakeNext(bool wait);
    void RunEnd(End end);

    port::Mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<End> m_waiting GUARDED_BY(m_mutex);
    std::vector<std::uint64_t>
        m_running GUARDED_BY(m_mutex); // oldest first (an end that flushes comes first)
    std::uint64_t m_handedOver GUARDED_BY(m_mutex) = 0;
    bool m_joining GUARDED_BY(m_mutex) = false;
    std::thread m_thread GUARDED_BY(m_mutex);
    std::thread::id m_threadId GUARDED_BY(m_mutex); // of the thread that runs the ends, for Flush
};
