#pragma once

#include "hivemesh/engine/fetch/content_length_check_session.h"
#include "hivemesh/engine/fetch/content_length_check_session_event_listener.h"
#include "hivemesh/engine/fetch/content_length_checker_event_listener.h"
#include "port/mutex.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Finds how many bytes a list of URLs will take: it asks the URLs one after the other (one request in
// flight at a time), adds up their sizes and reports the total, or the first failure, to its listener. A
// run ends with an empty list; the total stays readable until the next run starts.
//
// Threads and locks: the application thread adds URLs, starts a run and reads the total; the thread on
// which a session reports (its worker, or the library thread on the transport road) makes the checker's
// bookkeeping, starts the next session and makes the final report. A session reports under its listener
// binding's lock (on the transport road also under the library mutex; the order:
// hivemesh/engine/lock_order.md): the checker's own lock guards its state and is never held while
// beginning, detaching or stopping a session, waiting for a worker or reporting. A run ends inside a report
// of its last session, so the run's sessions go to the reaper (CReaper), which detaches and deletes them once
// that report has returned.
class CContentLengthChecker : public IContentLengthCheckSessionEventListener {
public:
    CContentLengthChecker() = default;
    // Stops the running request and waits for every worker (also of the sessions of ended runs, which the
    // reaper ends); no report follows.
    ~CContentLengthChecker() override;
    CContentLengthChecker(const CContentLengthChecker&) = delete;
    CContentLengthChecker& operator=(const CContentLengthChecker&) = delete;

    void SetListener(IContentLengthCheckerEventListener* listener) { m_pListener = listener; }
    // The road of the sessions added from now on (the request helper unless set).
    void SetRoad(CContentLengthCheckSession::Road road) { m_road = road; }

    // Appends a session for `url` (only the first of '|'-separated mirrors is asked). HIVEMESH_OK. For an
    // idle checker only.
    std::uint32_t AddFile(const char* url);
    // Starts a run over the URLs added since the last run; with none the total 0 is reported at once, on
    // the calling thread. For an idle checker only.
    void StartCheckingAllFiles();
    // The total of the current or last run.
    std::uint64_t GetTotal();

    // ---- IContentLengthCheckSessionEventListener (on the sessions' workers) ----

    void OnContentLengthCheckSessionComplete(std::int32_t fileIdx, std::uint64_t cbSize) override;
    void OnContentLengthCheckSessionFail(std::int32_t fileIdx, const char* url) override;
    void OnContentLengthCheckSessionHostUnreach(std::int32_t fileIdx) override;

private:
    using SessionList = std::vector<std::unique_ptr<CContentLengthCheckSession>>;

    // The next session of the list to begin (counted as begun), or null. Under the lock; the caller begins
    // it once the lock is released.
    CContentLengthCheckSession* TakeNextSessionLocked() REQUIRES(m_lock);
    // Ends the run, inside a report of one of its sessions: the sessions leave the list for the reaper and
    // the counters go back to 0. False, doing nothing, once the checker is stopping: nothing is reported
    // then.
    bool EndRun();

    IContentLengthCheckerEventListener* m_pListener = nullptr;
    CContentLengthCheckSession::Road m_road = CContentLengthCheckSession::Road::RequestHelper;

    port::Mutex m_lock;
    std::uint64_t m_total GUARDED_BY(m_lock) = 0;
    std::uint32_t m_next GUARDED_BY(m_lock) = 0;
    std::uint32_t m_completed GUARDED_BY(m_lock) = 0;
    SessionList m_sessions GUARDED_BY(m_lock);
    std::int64_t m_startTime GUARDED_BY(m_lock) = 0;
    bool m_stopping GUARDED_BY(m_lock) = false;
};
