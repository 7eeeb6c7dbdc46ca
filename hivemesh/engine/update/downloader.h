#pragma once

#include "hivemesh/engine/request/listener_binding.h"
#include "hivemesh/engine/request/session_worker.h"
#include "hivemesh/engine/update/download_file_list.h"
#include "hivemesh/engine/update/download_session.h"
#include "hivemesh/engine/update/download_session_event_listener.h"
#include "hivemesh/engine/update/downloader_event_listener.h"
#include "hivemesh/transport/kernel/tz_smart_ptr.h"
#include "hivemesh/transport/platform/cp_mutex.h"
#include "port/launcher.h"
#include "port/mutex.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Whether every body of an update was taken: 1 from the start, cleared by update results 1 to 6.
struct CUpdateResult {
    std::uint32_t ok = 1;
};

// One update of the download engine program. It fetches the update manifest, then each update file the
// manifest lists (its digest file, then its archive), through download sessions that fetch whole bodies
// into memory. A file that fails is tried again while it has tries left (three each); a server that
// cannot be reached is tried again once a second, without using up tries, on a retry timer of the library
// thread. When no file is left the engine program is started (CBinaryExecBase::ExecuteBinary, which waits
// until it is ready) and the outcome goes to the listener; an engine folder that cannot be used, or an
// archive that cannot be unpacked, ends the update without a start.
//
// Threads and locks: Begin comes from the thread that runs the update (the launcher's creator); the
// session reports arrive on the sessions' worker threads under their listener bindings (on the transport's
// road the start, size and progress reports on the library thread under the library mutex), the retry
// timer on the library thread under the library mutex. A session's report only notes the outcome; what
// follows a file's end (the next tries, the retry timer, the engine start and the reports of the update's
// end) runs on a follow-up worker of the downloader's own, which holds no session's binding. So a try never
// starts while a binding is held: the library thread takes a binding under the library mutex, and a try
// on the transport's road takes the library mutex. The downloader's lock guards the file and session
// lists and the result; the library mutex guards the retry timer; a session is started with both held
// (starting one only starts its worker, which resolves the host without either). Nothing is reported, and
// no session is deleted, while the lock is held. Reports to the listener go through its binding
// (CListenerBinding). The order of these locks: hivemesh/engine/lock_order.md.
//
// The listener may let the downloader go from inside OnDownloaderFileExecuted or OnDownloaderFailed (on
// the follow-up worker) through the reaper (CReaper); the downloader touches nothing of itself after that
// call. Deleting it waits for a report in progress, for the follow-up worker and for the sessions' workers
// (those of a session handed to the reaper too), so the deleting thread must not hold the library mutex
// (they take it to start tries and for the timer).
class CDownloader final : public IDownloadSessionEventListener {
public:
    // Makes a session that reports to the given listener (tests stand in for the transport's road).
    using SessionFactory = std::function<std::unique_ptr<CDownloadSession>(IDownloadSessionEventListener*)>;

    // `listener` hears everything from the start, so that an update that fails at once still reports.
    // `libraryMutex` is the library's cpCMutex, the lock of the retry timer.
    CDownloader(IDownloaderEventListener* listener, const tzSmartPtr& libraryMutex);
    // Detaches the listener (waiting for a report in progress), waits for the follow-up worker, stops the
    // retry timer, deletes every session (waiting for their workers) and flushes the reaper, which ends the
    // sessions that failed.
    ~CDownloader();
    CDownloader(const CDownloader&) = delete;
    CDownloader& operator=(const CDownloader&) = delete;

    // Lists the update manifest (the library's update manifest URL) and starts fetching it.
    void Begin();

    // ---- IDownloadSessionEventListener (the sessions' workers; the context is the session) ----

    // Stops the retry timer; starts use up tries again.
    void OnDownloadSessionStarted(void* context) override;
    // A file's body was taken with an update result: 5 and 7 end the update without a start; 0 and 6 end
    // the file as done, any other result is a failed try. Then, on the follow-up worker: after the manifest
    // every listed file starts; after an archive the next file starts on an idle session. With no file
    // left the engine is started.
    void OnDownloadSessionCompleted(void* context, const UpdateSessionResult* result) override;
    // A failed try of the session's file; the session goes to the reaper. Then, on the follow-up worker: a
    // server that cannot be reached starts the retry timer (the listener hears of it once per outage); any
    // other error starts the next try.
    void OnDownloadSessionError(void* context, std::uint32_t error) override;
    // Passed on to the listener.
    void OnDownloadSessionSize(void* context, const std::string& url, std::uint64_t cbTotal) override;
    void OnDownloadSessionProgress(void* context, const std::string& url, std::uint64_t cbReceived) override;

    // The engine program that this update started, handed over once (null when none was started or it was
    // taken already). Its reporter asks for it inside OnDownloaderFileExecuted.
    std::unique_ptr<port::StartedProcess> TakeEngineProcess();

    // The road of the sessions made from now on (the request helper unless set); called before Begin.
    void SetRoad(CDownloadSession::Road road) { m_road = road; }

    // Replaces how sessions are made, before Begin (tests only).
    void SetSessionFactoryForTesting(SessionFactory factory) { m_sessionFactory = std::move(factory); }

private:
    // The retry timer's callback, once a second on the library thread under the library mutex.
    static void OnRetryTimer(void* context);

    // Starts the next startable file on an idle session (made when none is idle and `create` is set); with
    // no file left, starts the engine and reports (the last act, see above). True when a file started.
    bool StartOne(bool create);
    // StartOne for as many files as are listed, so that each gets a session of its own.
    void StartAll();
    // The engine start and the report of the update's outcome.
    void Finish();
    void NotifyFailed();
    void OnNetworkDown();
    void StartRetryTimer();
    void StopRetryTimer();
    // Unlists the session and hands it to the reaper: called inside the session's final report, which its
    // deletion waits for.
    void RemoveSession(CDownloadSession* session);

    // Runs `step` on the follow-up worker; nothing once the downloader is being deleted.
    void FollowUp(std::function<void()> step);

    bool StartNextFileLocked(bool create, const char* logLine) REQUIRES(m_lock);
    CDownloadSession* GetIdleSessionLocked(bool create) REQUIRES(m_lock);

    CListenerBinding<IDownloaderEventListener> m_listener;
    const tzSmartPtr m_spLibraryMutex;
    tzSmartPtr m_spRetryTimer GUARDED_BY(g_libraryMutex);
    SessionFactory m_sessionFactory;
    CDownloadSession::Road m_road = CDownloadSession::Road::RequestHelper;

    port::Mutex m_lock ACQUIRED_AFTER(g_libraryMutex);
    CDownloadFileList m_fileList GUARDED_BY(m_lock);
    CUpdateResult m_result GUARDED_BY(m_lock);
    // Set once the update has ended (engine started, or failed) or is being deleted: nothing more starts.
    bool m_ended GUARDED_BY(m_lock) = false;
    std::vector<std::unique_ptr<CDownloadSession>> m_sessions GUARDED_BY(m_lock);
    std::unique_ptr<port::StartedProcess> m_engineProcess GUARDED_BY(m_lock);

    // Last: destroyed first, so that no follow-up outlives the fields it uses.
    CSessionWorker m_followUps;
};
