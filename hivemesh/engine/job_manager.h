#pragma once

#include "hivemesh/engine/fetch/content_length_checker_event_listener.h"
#include "hivemesh/engine/fetch/data_download_session_event_listener.h"
#include "hivemesh/engine/hivemesh.h"
#include "hivemesh/engine/job_download_event_listener.h"
#include "hivemesh/transport/kernel/tz_smart_ptr.h"
#include "hivemesh/transport/platform/cp_mutex.h"
#include "port/window.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CContentLengthChecker;
class CDataDownloadSession;
class CJob;
class CJobDownloader;
class CVrax;

// Makes a job downloader that reports to `listener` and serialises its job list with `libraryMutex`;
// null when none can be made.
using JobDownloaderFactory = std::function<std::unique_ptr<CJobDownloader>(
    IJobDownloadEventListener* listener, const tzSmartPtr& libraryMutex)>;

// The library's central object. The library thread makes it (and with it the network root); the
// application thread initialises it, calls its back ends for the Hivemesh_ functions and destroys it. It
// owns the network root, both job downloaders and every job, chooses the downloader for a job, moves jobs
// from the engine road to plain HTTP when that road fails, and turns the reports of its downloaders into
// WM_HIVEMESH_EVENT posts and callback calls.
//
// Locking (the order: hivemesh/engine/lock_order.md): the back ends hold the library mutex (recursive) for
// their whole call, with these exceptions: a job downloader's Stop may wait for its request workers, and
// those workers take the library mutex to report, so the plain-HTTP downloader is stopped after the lock
// was given back; the data download's start and stop wait for its worker, which takes the library mutex
// to stop its tick, so they run without it; the size check takes only the size checker's own lock.
class CJobManager : public IJobDownloadEventListener,
                    public IDataDownloadSessionEventListener,
                    public IContentLengthCheckerEventListener {
public:
    // On the library thread while it holds `libraryMutex`: makes the network root.
    explicit CJobManager(const tzSmartPtr& libraryMutex);
    ~CJobManager() override;
    CJobManager(const CJobManager&) = delete;
    CJobManager& operator=(const CJobManager&) = delete;

    // On the application thread: keeps the notification target and makes both job downloaders. Until it
    // has run the manager has no downloaders and is not to be used. Always HIVEMESH_OK.
    std::uint32_t Initialize(port::WindowHandle window, HIVEMESH_EVENT_CALLBACK callback, void* userData);

    // On the library thread once its message loop has ended: the TLS clean-up. HIVEMESH_OK.
    std::uint32_t Shutdown();

    // The listed job with that handle, or null.
    CJob* FindJob(HIVEMESH_JOB handle) REQUIRES(g_libraryMutex);
    // Takes the listed job with that handle out of the list and hands it over; null when none is listed.
    std::unique_ptr<CJob> TakeJob(HIVEMESH_JOB handle) REQUIRES(g_libraryMutex);
    // The downloader whose job list holds the job (engine downloader first), or null.
    CJobDownloader* GetJobDownloader(CJob* job) REQUIRES(g_libraryMutex);

    // ---- Back ends of the Hivemesh_ job functions ----

    std::uint32_t CreateJob(HIVEMESH_JOB* pJob, const char* code, const char* name);
    std::uint32_t SetJobAnnounce(HIVEMESH_JOB job);
    std::uint32_t AddJobFile(HIVEMESH_JOB job, const char* url, const char* folder, const char* fileName,
                             std::int64_t cbSize, std::uint32_t engineFlag);
    std::uint32_t StartJob(HIVEMESH_JOB job, std::uint8_t highSpeed);
    std::uint32_t StopJob(HIVEMESH_JOB job);
    std::uint32_t DeleteJob(HIVEMESH_JOB job);
    std::uint32_t SetJobResume(HIVEMESH_JOB job, std::uint8_t resume, std::uint8_t applyToAll);
    std::uint32_t SetGameCode(const char* text);

    // ---- Back ends of the record readers ----

    std::uint32_t GetJobStart(HIVEMESH_JOB job, HIVEMESH_JOB_START* out);
    std::uint32_t GetJobProgress(HIVEMESH_JOB job, HIVEMESH_JOB_PROGRESS* out);
    std::uint32_t GetFileDone(HIVEMESH_JOB job, HIVEMESH_FILE_DONE* out);
    std::uint32_t GetJobComplete(HIVEMESH_JOB job, HIVEMESH_JOB_COMPLETE* out);
    std::uint32_t GetJobErrorLength(HIVEMESH_JOB job, std::uint32_t* out);
    std::uint32_t GetJobError(HIVEMESH_JOB job, HIVEMESH_JOB_ERROR* inout);
    std::uint32_t GetJobRemainingBytes(HIVEMESH_JOB job, std::uint64_t* out);

    // ---- Back ends of the data download and the size check ----

    std::uint32_t StartDataDownload(const char* url);
    std::uint32_t StopDataDownload();
    std::uint32_t GetDataDownloadSize(std::uint64_t* out);
    std::uint32_t GetDataDownload(HIVEMESH_DATA_BUFFER* inout);
    std::uint32_t AddContentLengthUrl(const char* url);
    std::uint32_t StartContentLengthCheck();
    std::uint32_t GetTotalContentLength(std::uint64_t* out);

    // ---- IJobDownloadEventListener ----

    void OnEngineUpdateBegin(const char* updateFile, std::uint64_t cbSize) override;
    void OnEngineUpdateProgress(const char* updateFile, std::uint64_t cbReceived) override;
    void OnEngineLaunched() override;
    void OnEngineLaunchFail() override;
    void OnEngineDownloaderFail() override;
    void OnEngineJobFail(CJob* job) override;
    void OnEngineDownloaderDIRCreateFail(std::uint32_t code) override;
    void OnEngineStatus(std::uint32_t value) override;

    // ---- IDataDownloadSessionEventListener ----

    void OnDataDownloadSessionComplete(std::uint32_t, std::uint32_t, std::uint32_t) override;
    void OnDataDownloadSessionFail(std::uint32_t code) override;
    void OnDataDownloadSessionTick() override;

    // ---- IContentLengthCheckerEventListener ----

    void OnContentLengthCheckComplete(std::uint64_t cbTotal) override;
    void OnContentLengthCheckFail(const char* url) override;
    void OnContentLengthCheckHostUnreach() override;

    // Posts WM_HIVEMESH_EVENT to the window (when set), then calls the callback (when set).
    void RaiseEvent(std::uint32_t code, std::intptr_t lParam);

    // How the managers made from now on make their job downloaders. An engine factory that makes none (or
    // an empty one) stands for an engine that cannot be launched (event 521, every job over plain HTTP); a
    // plain-HTTP factory that makes none leaves the manager without a downloader (every start answers
    // HIVEMESH_ERR_FAILED). Until set, the engine road makes a CEngineDownloader (which updates and starts
    // the download engine) and the plain-HTTP road, also when given an empty factory, a CPlatFormDownloader.
    static void SetDownloaderFactories(JobDownloaderFactory engineFactory, JobDownloaderFactory plainFactory);

private:
    // The place of the job with that handle in the list, or its end.
    std::vector<std::unique_ptr<CJob>>::iterator FindListed(HIVEMESH_JOB handle) REQUIRES(g_libraryMutex);
    // Runs `use` on the listed job under the library mutex; HIVEMESH_ERR_FAILED for a job not listed.
    std::uint32_t WithListedJob(HIVEMESH_JOB handle, const std::function<void(CJob&)>& use);
    // Begins every listed running job on the plain-HTTP downloader, results ignored.
    void BeginRunningJobs() REQUIRES(g_libraryMutex);
    void DeleteAllJobs() REQUIRES(g_libraryMutex);
    // Stops a job on the downloader that lists it (HIVEMESH_ERR_FAILED when none does). Called without
    // the library mutex held.
    std::uint32_t StopOnItsDownloader(CJob* job);

    std::uint32_t m_sequence GUARDED_BY(g_libraryMutex) = 0;
    std::unique_ptr<CVrax> m_pVrax;
    tzSmartPtr m_spMutex;
    std::unique_ptr<CJobDownloader> m_pEngineDownloader GUARDED_BY(g_libraryMutex);
    // Made by Initialize and kept until the manager goes: its stop runs without the library mutex.
    std::unique_ptr<CJobDownloader> m_pPlainDownloader;
    std::unique_ptr<CDataDownloadSession> m_pDataSession;  // made on the first data download
    std::unique_ptr<CContentLengthChecker> m_pSizeChecker; // made on the first size-check URL
    std::vector<std::unique_ptr<CJob>> m_jobs GUARDED_BY(g_libraryMutex);
    port::WindowHandle m_window = 0;
    HIVEMESH_EVENT_CALLBACK m_callback = nullptr;
    void* m_userData = nullptr;
};
