#pragma once

#include "hivemesh/engine/hivemesh.h"
#include "hivemesh/transport/kernel/tz_smart_ptr.h"
#include "hivemesh/transport/platform/cp_mutex.h"

#include <cstdint>
#include <vector>

class CJob;
class IJobDownloadEventListener;

// The base of the job downloaders (plain HTTP and the local download engine). It keeps the jobs that the
// downloader runs, in the order they were begun, the offline flag and a one-second tick; it offers the
// entry points the job manager calls, and the notifications through which a subclass reports to its jobs.
// It does not own the jobs.
//
// Threads: the job manager calls Begin, Stop and SetOption under the library mutex; the tick runs on the
// library thread under it; the notifications come from whatever thread reports (the library thread, or a
// request's worker thread). Every operation that reads or changes the job list takes the library mutex
// (it is recursive), so a report from a worker cannot meet a change made by the job manager. Nothing here
// waits for another thread while holding it. The order of the locks: hivemesh/engine/lock_order.md.
class CJobDownloader {
public:
    virtual ~CJobDownloader();
    CJobDownloader(const CJobDownloader&) = delete;
    CJobDownloader& operator=(const CJobDownloader&) = delete;

    // ---- Entry points of the job manager ----

    // Lists the job (state running), starts the tick and hands the job to the subclass: HIVEMESH_ERR_
    // ALREADY_RUNNING when the job is listed already, else what InternalBegin answers.
    std::uint32_t Begin(CJob* job);
    // Unlists the job (state idle), stops an idle tick and lets the subclass end its work: HIVEMESH_OK, or
    // HIVEMESH_ERR_NOT_RUNNING when the job was not listed. InternalStop runs after the library mutex was
    // given back, because it may wait for workers that need the mutex to report; a caller that lets it
    // wait must not hold the mutex either.
    std::uint32_t Stop(CJob* job);
    // Passes a resume answer on to SetJobResume: HIVEMESH_OK, or HIVEMESH_ERR_NOT_RUNNING when the job is
    // not listed.
    std::uint32_t SetOption(CJob* job, std::uint8_t resume, std::uint8_t applyToAll);

    // ---- The job list ----

    // The listed job, or null; with remove set the job is unlisted (the order of the others is kept).
    CJob* FindJob(CJob* job, bool remove = false);
    // InternalBegin for every listed job in list order, results ignored.
    void BeginAllJobs();
    // Unlists the job and stops an idle tick.
    void RemoveJob(CJob* job);
    // Unlists every job and stops the tick, for a downloader that its listener lets go before its end (it
    // goes to the reaper): nothing of it reaches a job any more.
    void ForgetJobs();
    // Every listed job, in order: the offline flag is set and the job gets HIVEMESH_JOBERR_NETWORK_DOWN.
    void OnNetworkDown();

    // ---- Reports to a job (dropped silently for a job that is not listed) ----

    void NotifyJobStart(CJob* job, std::uint32_t totalFiles, std::uint64_t cbTotal);
    void NotifyProgress(CJob* job, const HIVEMESH_JOB_PROGRESS* progress);
    void NotifyFileDone(CJob* job, const char* path, const char* shownPath, const char* urlList);
    void NotifyError(CJob* job, std::uint32_t code, const char* text);
    // Unlists the job (its state stays as it is), then reports the error.
    void NotifyErrorAndRemove(CJob* job, std::uint32_t code, const char* text);
    // Unlists the job, reports its completion and stops an idle tick.
    void NotifyComplete(CJob* job, std::uint32_t doneFiles, std::uint32_t failed);

    // ---- Progress formulas ----

    // Seconds since 1970 now, minus start.
    static std::int64_t GetElapsedSec(std::int64_t start);
    // bytes / elapsedSec; 0 when elapsedSec is 0 or less or bytes is negative.
    static std::uint32_t GetSpeed(std::int64_t bytes, std::int64_t elapsedSec);
    // (total - done) / speed in signed 64-bit arithmetic, speed 0 taken as 1.
    static std::uint64_t GetRemainSec(std::uint64_t total, std::uint64_t done, std::uint32_t speed);
    // done * 100 / total; 0 when total or done is 0 or less.
    static std::uint32_t GetPercent(std::int64_t total, std::int64_t done);

    // ---- The tick ----

    // The timer callback, once a second on the library thread under the library mutex: for each listed job
    // in order, CheckNetwork and then the job's own tick (event 514 while it runs with bytes done).
    static void OnTick(void* context);
    bool IsTickRunning() const REQUIRES(g_libraryMutex) { return static_cast<bool>(m_spTickTimer); }

    bool IsOffline() const REQUIRES(g_libraryMutex) { return m_offline != 0; }

protected:
    // `libraryMutex` is the library's cpCMutex: the lock of the job list and the keep-alive of the tick.
    CJobDownloader(IJobDownloadEventListener* listener, const tzSmartPtr& libraryMutex);

    // The subclass starts work on a job that Begin has just listed: HIVEMESH_OK, HIVEMESH_ERR_FAILED, or
    // HIVEMESH_ERR_OFFLINE while the offline flag is set.
    virtual std::uint32_t InternalBegin(CJob* job) = 0;
    // The subclass ends its work on a job that Stop has just unlisted. Called without the base's hold of
    // the library mutex, so it may wait for its workers.
    virtual void InternalStop(CJob* job) = 0;
    // Called by the tick for each listed job. A subclass that asks the system's network state calls
    // CheckNetworkState.
    virtual void CheckNetwork(CJob* job) = 0;
    // The answer to the download engine's resume question; the base ignores it.
    virtual std::uint32_t SetJobResume(CJob* job, std::uint8_t resume, std::uint8_t applyToAll);

    // The network check both downloaders share. Not connected while online: the flag is set and every
    // listed job gets HIVEMESH_JOBERR_NETWORK_DOWN (OnNetworkDown). Connected while offline: the flag is
    // cleared and this one job gets HIVEMESH_JOBERR_NETWORK_RESTORED. Otherwise nothing.
    void CheckNetworkState(CJob* job);

    // The offline flag, for a subclass that learns the network state another way (under the library mutex).
    void SetOffline(bool offline) REQUIRES(g_libraryMutex) { m_offline = offline ? 1 : 0; }

    IJobDownloadEventListener* GetListener() const { return m_pListener; }
    const tzSmartPtr& GetLibraryMutex() const { return m_spLibraryMutex; }
    // A snapshot of the listed jobs, in order.
    std::vector<CJob*> GetJobs();

private:
    void StartTick() REQUIRES(g_libraryMutex);
    void StopTickIfIdle() REQUIRES(g_libraryMutex);
    void StopTick() REQUIRES(g_libraryMutex);

    std::uint32_t m_offline GUARDED_BY(g_libraryMutex) = 0;
    tzSmartPtr m_spTickTimer GUARDED_BY(g_libraryMutex);
    std::vector<CJob*> m_jobs GUARDED_BY(g_libraryMutex);
    IJobDownloadEventListener* m_pListener;
    tzSmartPtr m_spLibraryMutex;
};
