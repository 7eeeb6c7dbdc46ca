#pragma once

#include "hivemesh/engine/engine_road/launcher_event_listener.h"
#include "hivemesh/engine/engine_road/speed_ring.h"
#include "hivemesh/engine/job_downloader.h"
#include "hivemesh/engine/job_file_entry.h"
#include "hivemesh/engine/request/session_worker.h"
#include "hivemesh/transport/kernel/tz_smart_ptr.h"
#include "hivemesh/transport/net/nw_cdn_local_client_listener.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CEngineLauncher;
class tzICDNLocalClientLayer;

// The job downloader that runs jobs on the local download engine program. At construction it has the
// engine updated and started (CEngineLauncher); once the engine runs it connects to it on 127.0.0.1 at the
// engine port through a connection carrying the local-engine client layer, hands it each job as messages
// and turns the engine's messages into the job reports of CJobDownloader.
//
// The program at the other end of the connection must be our engine (IsOwnEngineListener: our user's, the
// installed engine program); otherwise it gets no job, the launch counts as failed and the jobs go over
// plain HTTP once the connection has closed. The check runs on a worker of the downloader without the
// library mutex (it looks through every running process), and the connection counts as up only once its
// answer is back; an answer for a connection that has closed meanwhile is dropped.
//
// Relaunch: when the connection closes (also after a refused or timed-out connect, 1 second), the engine
// it started is ended if it still runs, on the library's reaper (CReaper), and once it has ended a new
// launcher starts it again; the listed jobs are begun again once the new connection is up. At most
// kMaxLaunches starts in a row, counted afresh after a connection that stayed up for more than
// kLongLivedSeconds (on the clock seam, port/clock.h); then, and after a failed launch or an unusable engine
// folder, the downloader asks its listener (the job manager) to drop it, as its last act (the manager hands
// it to the reaper), and the jobs go over plain HTTP. A job that the engine ends with failed files goes over
// plain HTTP on its own.
//
// Threads and locks: the connection's callbacks and the timers run on the library thread under the library
// mutex; InternalBegin, InternalStop, SetJobResume and SetGameCode come from the application thread inside
// library calls that hold it (and take it themselves). The launcher's reports arrive on the update's worker
// threads, which take the library mutex for what they change. An engine's end (which waits for the
// program) and the relaunch after it run on the reaper, never under the library mutex. The destructor is
// called without the library mutex: it waits for a relaunch handed to the reaper and for a listener check in
// progress (which takes that mutex to hand its answer over), and deletes the launcher before it takes that
// mutex, so that a launcher report waiting for it can end. The order of the locks:
// hivemesh/engine/lock_order.md.
class CEngineDownloader final : public CJobDownloader,
                                public ILauncherEventListener,
                                public nwICDNLocalClientEventListener {
public:
    static constexpr std::uint32_t kMaxLaunches = 6;
    static constexpr std::int64_t kLongLivedSeconds = 30;

    // Starts the first launch at once. `listener` is the job manager.
    CEngineDownloader(IJobDownloadEventListener* listener, const tzSmartPtr& libraryMutex);
    // Waits for the ends handed to the reaper before (a relaunch among them), ends the engine program it
    // started, closes the connection (released by the garbage collector) and forgets the engine's jobs.
    // Called without the library mutex.
    ~CEngineDownloader() override;

    // Keeps the game code (empty for null) and sends it at once while a connection exists (connecting or
    // up). It is not sent again after a reconnect.
    void SetGameCode(const char* text);

    // ---- ILauncherEventListener (the update's worker threads) ----

    void OnEngineUpdateBegin(const char* url, std::uint64_t cbSize) override;
    void OnEngineUpdateProgress(const char* url, std::uint64_t cbReceived) override;
    // Clears the offline flag, starts the connect, then raises event 520 through the manager.
    void OnEngineLaunched() override;
    // Event 521, then the drop.
    void OnEngineLaunchFailed() override;
    // Offline flag set; every listed job gets HIVEMESH_JOBERR_NETWORK_DOWN.
    void OnEngineNetworkFailed() override;
    // Passed to the manager; code 1 also drops this downloader.
    void OnEngineDirFailed(std::uint32_t code) override;

    // ---- nwICDNLocalClientEventListener (library thread, library mutex held) ----

    void OnCDNLocalClientConnected(void* context) REQUIRES(g_libraryMutex) override;
    void OnCDNLocalClientJobStarted(const nwCDNJobStarted* started, void* context)
        REQUIRES(g_libraryMutex) override;
    void OnCDNLocalClientJobFailed(const nwCDNJobFailed* failed, void* context)
        REQUIRES(g_libraryMutex) override;
    void OnCDNLocalClientJobProgress(const nwCDNJobProgress* progress, void* context)
        REQUIRES(g_libraryMutex) override;
    void OnCDNLocalClientFileCompleted(const nwCDNFileCompleted* completed, void* context)
        REQUIRES(g_libraryMutex) override;
    void OnCDNLocalClientFileCompletedEx(const nwCDNFileCompletedEx* completed, void* context)
        REQUIRES(g_libraryMutex) override;
    void OnCDNLocalClientJobCompleted(const nwCDNJobCompleted* completed, void* context)
        REQUIRES(g_libraryMutex) override;
    void OnCDNLocalClientJobError(const nwCDNJobError* error, void* context)
        REQUIRES(g_libraryMutex) override;
    void OnCDNLocalClientNetworkLost(const nwCDNNetworkNotice* notice, void* context)
        REQUIRES(g_libraryMutex) override;
    void OnCDNLocalClientNetworkRestored(const nwCDNNetworkNotice* notice, void* context)
        REQUIRES(g_libraryMutex) override;
    void OnCDNLocalClientClosed(void* context) REQUIRES(g_libraryMutex) override;
    void OnCDNLocalClientConnectTimeout(void* context) REQUIRES(g_libraryMutex) override;
    void OnCDNLocalClientResumeQuery(std::uint32_t jobId) REQUIRES(g_libraryMutex) override;
    void OnCDNLocalClientEngineStatus(std::uint32_t value, void* context) REQUIRES(g_libraryMutex) override;

    std::uint32_t GetLaunchCountForTesting() const REQUIRES(g_libraryMutex) { return m_launchCount; }

protected:
    // HIVEMESH_ERR_FAILED when the engine holds the job already, HIVEMESH_ERR_OFFLINE while offline;
    // otherwise HIVEMESH_OK, also while the connection is not up (the job is sent once it is). A job whose
    // files do not fit the engine's messages (IsEngineSendable) is handed to plain HTTP at once.
    std::uint32_t InternalBegin(CJob* job) override;
    // Tells the engine to stop the job, when it was handed to the engine.
    void InternalStop(CJob* job) override;
    void CheckNetwork(CJob* job) override;
    // Sends the answer to the engine's resume question while a connection exists. HIVEMESH_OK.
    std::uint32_t SetJobResume(CJob* job, std::uint8_t resume, std::uint8_t applyToAll) override;

private:
    // A job handed to the engine, in the order of handing.
    struct EngineJobEntry {
        std::uint32_t engineJobId = 0xFFFFFFFF; // until the engine reports the job started
        std::uint32_t jobId = 0;                // the job's sequence id
        CJob* job = nullptr;                    // not owned
    };

    // Makes a launcher (which starts the update and the engine at once) and counts the launch.
    void RunEngine() REQUIRES(g_libraryMutex);
    // Detaches the launcher; gives it to be ended and deleted.
    std::unique_ptr<CEngineLauncher> DetachLaunch();
    // Deletes the launcher, first ending the engine program it started. Waits for the program and for a
    // report of the launcher in progress: not where such a report could wait for the library mutex.
    void EndLaunch();
    // As EndLaunch, for the library thread under the library mutex: the launcher is handed to the library's
    // reaper (CReaper), which ends the engine and deletes the launcher without that mutex (the report that
    // made the connection may still be returning and waiting for it).
    void RetireLaunch() REQUIRES(g_libraryMutex);
    // Hands the reaper the next launch, which runs after the end that RetireLaunch handed over; nothing once
    // the destructor has begun, and the launch does nothing if it has begun by then.
    void RelaunchAfterEnd() REQUIRES(g_libraryMutex);
    // Builds the connection and connects, unless one exists. Takes the library mutex itself.
    void LocalClientConnect();
    tzICDNLocalClientLayer* Layer() const REQUIRES(g_libraryMutex);
    bool IsConnected() const REQUIRES(g_libraryMutex) { return m_spConnection && m_connectTime != 0; }
    void DetachConnection() REQUIRES(g_libraryMutex);
    // The program at the other end is not our engine: the launch counts as failed and the connection ends.
    void RefuseEngineListener() REQUIRES(g_libraryMutex);

    // The entry of the job id (and engine job id, when `engineJobId` is given); null when none.
    EngineJobEntry* FindEntry(std::uint32_t jobId) REQUIRES(g_libraryMutex);
    EngineJobEntry* FindEntry(std::uint32_t jobId, std::uint32_t engineJobId) REQUIRES(g_libraryMutex);
    // Takes the entry off the list and gives its job (null when there was none).
    CJob* TakeEntry(const EngineJobEntry* entry) REQUIRES(g_libraryMutex);

    // A file the engine reports whole counts only when it is a file of the job, on disk as a regular file
    // of this user of the job's size for it (when the job gives one): a listener on the engine port that is
    // not our engine, an engine that lost the file, or another user's file planted in its place cannot make
    // the library report a file it does not have.
    void FileDone(CJob& job, const char* localPath, const char* shownPath, const char* url)
        REQUIRES(g_libraryMutex);
    static bool IsWholeOnDisk(const JobFileEntry& file);

    void StartWatchdog() REQUIRES(g_libraryMutex);
    void RestartWatchdog() REQUIRES(g_libraryMutex);
    void StopWatchdog() REQUIRES(g_libraryMutex);
    static void OnWatchdog(void* context);

    static std::int64_t NowSeconds();

    // Made and retired under the library mutex; the destructor ends it without (see EndLaunch).
    std::unique_ptr<CEngineLauncher> m_launcher;
    tzSmartPtr m_spConnection GUARDED_BY(g_libraryMutex); // empty while there is none
    tzSmartPtr m_spWatchdog GUARDED_BY(g_libraryMutex);   // empty while stopped
    std::uint32_t m_launchCount GUARDED_BY(g_libraryMutex) = 0;
    // Seconds since 1970 when the connection came up; 0 while not up.
    std::int64_t m_connectTime GUARDED_BY(g_libraryMutex) = 0;
    std::string m_gameCode GUARDED_BY(g_libraryMutex);
    CSpeedRing m_jobSpeeds GUARDED_BY(g_libraryMutex);
    CSpeedRing m_fileSpeeds GUARDED_BY(g_libraryMutex);
    std::vector<EngineJobEntry> m_engineJobs GUARDED_BY(g_libraryMutex);
    // Counts the connections let go: a listener check's answer counts only for the connection it checked.
    std::uint64_t m_connectionSerial GUARDED_BY(g_libraryMutex) = 0;
    // The workers of the listener checks (IsOwnEngineListener); joined by the destructor without the mutex.
    CSessionWorker m_listenerChecks;
    bool m_ending GUARDED_BY(g_libraryMutex) = false; // set by the destructor: no relaunch from then on
};
