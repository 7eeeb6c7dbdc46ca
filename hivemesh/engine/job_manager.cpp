#include "hivemesh/engine/job_manager.h"

#include "hivemesh/engine/binary_exec.h"
#include "hivemesh/engine/engine_road/engine_downloader.h"
#include "hivemesh/engine/fetch/content_length_checker.h"
#include "hivemesh/engine/fetch/data_download_session.h"
#include "hivemesh/engine/job.h"
#include "hivemesh/engine/job_downloader.h"
#include "hivemesh/engine/job_file_name.h"
#include "hivemesh/engine/plain_http/platform_downloader.h"
#include "hivemesh/engine/request/reaper.h"
#include "hivemesh/transport/lib_ssl/copenssl.h"
#include "hivemesh/transport/net/cvrax.h"
#include "hivemesh/transport/platform/cp_mutex.h"
#include "hivemesh/transport/platform/ut_disk.h"
#include "hivemesh/transport/platform/ut_log.h"
#include "port/folder_walk.h"
#include "port/process_lifetime.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace {

// Folder failure codes of OnEngineDownloaderDIRCreateFail.
constexpr std::uint32_t kEnginePathFailed = 1;
constexpr std::uint32_t kDownloadPathFailed = 2;

struct DownloaderFactories {
    JobDownloaderFactory engine = [](IJobDownloadEventListener* listener, const tzSmartPtr& mutex) {
        return std::make_unique<CEngineDownloader>(listener, mutex);
    };
    JobDownloaderFactory plain;
};

DownloaderFactories& Factories() {
    static port::ProcessLifetime<DownloaderFactories> factories;
    return *factories;
}

// Makes the job's folder the way both roads reach it (port/folder_walk.h): nothing is made through a link
// or a folder that another user could have put on the way, and such a part is logged as the roads log it.
// The pins of the walk, kept with the file, let every later walk to the folder refuse another folder that
// another user renamed into the place of one it found. Nothing for a folder that is empty, longer than the
// library handles, refused or impossible to make.
std::optional<port::FolderPins> MakeJobFolder(const std::string& folder) {
    if (folder.empty() || folder.size() > UT_MAX_PATH_LENGTH) {
        return std::nullopt;
    }
    port::FolderWalk walk = port::walkToFolder(folder, true);
    if (walk.end == port::FolderWalkEnd::Refused) {
        ut_LogPrintf("[SDK]CJobManager::AddJobFile(folder=%s) - %s", folder.c_str(),
                     port::refusedFolderText(walk).c_str());
    }
    return walk.opened() ? std::optional(std::move(walk.pins)) : std::nullopt;
}

std::unique_ptr<CJobDownloader> MakeDownloader(const JobDownloaderFactory& factory,
                                               IJobDownloadEventListener* listener, const tzSmartPtr& mutex) {
    return factory ? factory(listener, mutex) : nullptr;
}

} // namespace

void CJobManager::SetDownloaderFactories(JobDownloaderFactory engineFactory,
                                         JobDownloaderFactory plainFactory) {
    Factories() = DownloaderFactories{std::move(engineFactory), std::move(plainFactory)};
}

CJobManager::CJobManager(const tzSmartPtr& libraryMutex)
    : m_pVrax(std::make_unique<CVrax>(libraryMutex)), m_spMutex(libraryMutex) {}

CJobManager::~CJobManager() {
    // The downloaders go first and without the lock: their destruction stops their requests and waits for
    // the workers, which take the library mutex to report to the jobs. Only then are the jobs that those
    // reports reach deleted. The data download and the size checker likewise wait for their workers.
    // The engine downloader leaves its place under the lock: a report of its launcher that is running on
    // the update's worker meanwhile (OnEngineDownloaderFail) reads that place under the lock and finds it
    // empty, where a reset without the lock raced with it.
    std::unique_ptr<CJobDownloader> engine;
    {
        cpCMutexGuard lock(m_spMutex);
        engine = std::move(m_pEngineDownloader);
    }
    engine.reset();
    m_pPlainDownloader.reset();
    m_pDataSession.reset();
    m_pSizeChecker.reset();
    // What the downloaders handed to the reaper may still use the transport and the jobs.
    CReaper::Library().Flush();
    {
        cpCMutexGuard lock(m_spMutex);
        DeleteAllJobs();
        m_pVrax.reset();
    }
    m_spMutex = nullptr;
}

std::uint32_t CJobManager::Initialize(port::WindowHandle window, HIVEMESH_EVENT_CALLBACK callback,
                                      void* userData) {
    cpCMutexGuard lock(m_spMutex);
    m_window = window;
    m_callback = callback;
    m_userData = userData;
    g_bUseRunas = 1;

    ut_LogWrite("[SDK]CJobManager::Initialize() - new CEngineDownloader");
    m_pEngineDownloader = MakeDownloader(Factories().engine, this, m_spMutex);
    if (!m_pEngineDownloader) {
        // No engine road: every job goes over plain HTTP for the rest of this start.
        OnEngineLaunchFail();
    }
    ut_LogWrite("[SDK]CJobManager::Initialize() - new CPlatFormDownloader");
    m_pPlainDownloader = Factories().plain ? Factories().plain(this, m_spMutex)
                                           : std::make_unique<CPlatFormDownloader>(this, m_spMutex);
    return HIVEMESH_OK;
}

std::uint32_t CJobManager::Shutdown() {
    cpCMutexGuard lock(m_spMutex);
    // Linux has no socket library to clean up; the TLS state is.
    if (m_pVrax) {
        plf_SSL_Cleanup();
    }
    return HIVEMESH_OK;
}

CJob* CJobManager::FindJob(HIVEMESH_JOB handle) {
    const auto found = FindListed(handle);
    return found == m_jobs.end() ? nullptr : found->get();
}

std::unique_ptr<CJob> CJobManager::TakeJob(HIVEMESH_JOB handle) {
    const auto found = FindListed(handle);
    if (found == m_jobs.end()) {
        return nullptr;
    }
    std::unique_ptr<CJob> job = std::move(*found);
    m_jobs.erase(found);
    return job;
}

std::vector<std::unique_ptr<CJob>>::iterator CJobManager::FindListed(HIVEMESH_JOB handle) {
    return std::find_if(m_jobs.begin(), m_jobs.end(),
                        [handle](const std::unique_ptr<CJob>& job) { return job.get() == handle; });
}

CJobDownloader* CJobManager::GetJobDownloader(CJob* job) {
    if (m_pEngineDownloader && m_pEngineDownloader->FindJob(job)) {
        return m_pEngineDownloader.get();
    }
    if (m_pPlainDownloader && m_pPlainDownloader->FindJob(job)) {
        return m_pPlainDownloader.get();
    }
    return nullptr;
}

std::uint32_t CJobManager::CreateJob(HIVEMESH_JOB* pJob, const char* code, const char* name) {
    cpCMutexGuard lock(m_spMutex);
    if (FindJob(*pJob)) {
        return HIVEMESH_ERR_FAILED;
    }
    auto job = std::make_unique<CJob>(m_sequence++);
    job->SetName(name);
    job->SetCode(code);
    job->SetNotifyTarget(m_window, m_callback, m_userData);
    *pJob = job.get();
    m_jobs.push_back(std::move(job));
    return HIVEMESH_OK;
}

std::uint32_t CJobManager::WithListedJob(HIVEMESH_JOB handle, const std::function<void(CJob&)>& use) {
    cpCMutexGuard lock(m_spMutex);
    CJob* job = FindJob(handle);
    if (!job) {
        return HIVEMESH_ERR_FAILED;
    }
    use(*job);
    return HIVEMESH_OK;
}

std::uint32_t CJobManager::SetJobAnnounce(HIVEMESH_JOB handle) {
    return WithListedJob(handle, [](CJob& job) { job.SetAnnounce(); });
}

std::uint32_t CJobManager::AddJobFile(HIVEMESH_JOB handle, const char* url, const char* folder,
                                      const char* fileName, std::int64_t cbSize, std::uint32_t engineFlag) {
    if (cbSize != -1 && cbSize <= 0) {
        return HIVEMESH_ERR_INVALID_SIZE;
    }
    cpCMutexGuard lock(m_spMutex);
    CJob* job = FindJob(handle);
    if (!job) {
        return HIVEMESH_ERR_FAILED;
    }
    // The folder text is normalised once, here: the folder made on disk is the one the job stores.
    const std::string folderPath = ToJobFolder(folder ? folder : "");
    std::optional<port::FolderPins> folderPins = MakeJobFolder(folderPath);
    if (!folderPins) {
        OnEngineDownloaderDIRCreateFail(kDownloadPathFailed);
        return HIVEMESH_ERR_INVALID_PATH;
    }
    return job->AddFile(url, folderPath.c_str(), fileName, cbSize, engineFlag, std::move(*folderPins));
}

std::uint32_t CJobManager::StartJob(HIVEMESH_JOB handle, std::uint8_t highSpeed) {
    cpCMutexGuard lock(m_spMutex);
    CJob* job = FindJob(handle);
    CJobDownloader* downloader = m_pEngineDownloader ? m_pEngineDownloader.get() : m_pPlainDownloader.get();
    if (!job || job->GetFileCount() == 0 || !downloader) {
        return HIVEMESH_ERR_FAILED;
    }
    job->SetStartFlag(highSpeed);
    return downloader->Begin(job);
}

std::uint32_t CJobManager::StopJob(HIVEMESH_JOB handle) {
    CJob* job = nullptr;
    {
        cpCMutexGuard lock(m_spMutex);
        job = FindJob(handle);
        if (!job) {
            return HIVEMESH_ERR_FAILED;
        }
    }
    return StopOnItsDownloader(job);
}

std::uint32_t CJobManager::DeleteJob(HIVEMESH_JOB handle) {
    std::unique_ptr<CJob> job;
    {
        cpCMutexGuard lock(m_spMutex);
        job = TakeJob(handle);
        if (!job) {
            return HIVEMESH_ERR_FAILED;
        }
    }
    StopOnItsDownloader(job.get());
    cpCMutexGuard lock(m_spMutex);
    job.reset();
    return HIVEMESH_OK;
}

std::uint32_t CJobManager::StopOnItsDownloader(CJob* job) {
    {
        cpCMutexGuard lock(m_spMutex);
        CJobDownloader* downloader = GetJobDownloader(job);
        if (!downloader) {
            return HIVEMESH_ERR_FAILED;
        }
        if (downloader == m_pEngineDownloader.get()) {
            // The library thread may drop the engine downloader as soon as the lock is given back; its
            // stop only sends a message to the engine and waits for nobody.
            return downloader->Stop(job);
        }
    }
    // The plain-HTTP downloader lives as long as the manager. Its stop waits for the job's request
    // workers, which take the library mutex to report, so it runs without the lock.
    return m_pPlainDownloader->Stop(job);
}

std::uint32_t CJobManager::SetJobResume(HIVEMESH_JOB handle, std::uint8_t resume, std::uint8_t applyToAll) {
    cpCMutexGuard lock(m_spMutex);
    CJob* job = FindJob(handle);
    CJobDownloader* downloader = m_pEngineDownloader ? m_pEngineDownloader.get() : m_pPlainDownloader.get();
    if (!job || !downloader) {
        return HIVEMESH_ERR_FAILED;
    }
    return downloader->SetOption(job, resume, applyToAll);
}

std::uint32_t CJobManager::SetGameCode(const char* text) {
    cpCMutexGuard lock(m_spMutex);
    // Only the engine downloader sends a game code, to the download engine; the plain-HTTP road drops it.
    if (auto* engine = dynamic_cast<CEngineDownloader*>(m_pEngineDownloader.get())) {
        engine->SetGameCode(text);
    }
    return HIVEMESH_OK;
}

std::uint32_t CJobManager::GetJobStart(HIVEMESH_JOB handle, HIVEMESH_JOB_START* out) {
    return WithListedJob(handle, [out](CJob& job) { job.TakeStart(out); });
}

std::uint32_t CJobManager::GetJobProgress(HIVEMESH_JOB handle, HIVEMESH_JOB_PROGRESS* out) {
    return WithListedJob(handle, [out](CJob& job) { job.GetProgress(out); });
}

std::uint32_t CJobManager::GetFileDone(HIVEMESH_JOB handle, HIVEMESH_FILE_DONE* out) {
    return WithListedJob(handle, [out](CJob& job) { job.PopFileDone(out); });
}

std::uint32_t CJobManager::GetJobComplete(HIVEMESH_JOB handle, HIVEMESH_JOB_COMPLETE* out) {
    return WithListedJob(handle, [out](CJob& job) { job.TakeComplete(out); });
}

std::uint32_t CJobManager::GetJobErrorLength(HIVEMESH_JOB handle, std::uint32_t* out) {
    return WithListedJob(handle, [out](CJob& job) { *out = job.GetErrorLength(); });
}

std::uint32_t CJobManager::GetJobError(HIVEMESH_JOB handle, HIVEMESH_JOB_ERROR* inout) {
    return WithListedJob(handle, [inout](CJob& job) { job.PopError(inout); });
}

std::uint32_t CJobManager::GetJobRemainingBytes(HIVEMESH_JOB handle, std::uint64_t* out) {
    HIVEMESH_JOB_PROGRESS progress{};
    bool filesMissing = false;
    {
        cpCMutexGuard lock(m_spMutex);
        if (CJob* job = FindJob(handle)) {
            job->GetProgress(&progress);
            filesMissing = job->CountFilesNotDone() > 0;
        }
    }
    // The job's own figures, while they tell what is missing. A job whose figures show nothing left while
    // a file is still missing (a size not yet known to the road) answers like a job without figures: a
    // disk check must never pass on 0 bytes for a file that has yet to come.
    if (progress.cbTotal == 0 || (progress.cbDone >= progress.cbTotal && filesMissing)) {
        return GetTotalContentLength(out);
    }
    *out = progress.cbTotal > progress.cbDone ? progress.cbTotal - progress.cbDone : 0;
    return HIVEMESH_OK;
}

std::uint32_t CJobManager::StartDataDownload(const char* url) {
    {
        cpCMutexGuard lock(m_spMutex);
        if (!m_pDataSession) {
            m_pDataSession = std::make_unique<CDataDownloadSession>(m_spMutex);
        }
        m_pDataSession->SetListener(this);
    }
    // Begin waits for a download still running, whose worker takes the library mutex to end its tick.
    m_pDataSession->Begin(url);
    return HIVEMESH_OK;
}

std::uint32_t CJobManager::StopDataDownload() {
    if (m_pDataSession) {
        m_pDataSession->SetListener(nullptr);
        m_pDataSession->Stop(); // waits for the worker: not under the library mutex
    }
    return HIVEMESH_OK;
}

std::uint32_t CJobManager::GetDataDownloadSize(std::uint64_t* out) {
    cpCMutexGuard lock(m_spMutex);
    return m_pDataSession ? m_pDataSession->GetSize(out) : HIVEMESH_ERR_FAILED;
}

std::uint32_t CJobManager::GetDataDownload(HIVEMESH_DATA_BUFFER* inout) {
    cpCMutexGuard lock(m_spMutex);
    return m_pDataSession ? m_pDataSession->GetData(inout) : HIVEMESH_ERR_FAILED;
}

std::uint32_t CJobManager::AddContentLengthUrl(const char* url) {
    if (!m_pSizeChecker) {
        m_pSizeChecker = std::make_unique<CContentLengthChecker>();
        m_pSizeChecker->SetListener(this);
    }
    return m_pSizeChecker->AddFile(url);
}

std::uint32_t CJobManager::StartContentLengthCheck() {
    if (!m_pSizeChecker) {
        return HIVEMESH_ERR_FAILED;
    }
    m_pSizeChecker->StartCheckingAllFiles();
    return HIVEMESH_OK;
}

std::uint32_t CJobManager::GetTotalContentLength(std::uint64_t* out) {
    if (!m_pSizeChecker) {
        return HIVEMESH_ERR_FAILED;
    }
    *out = m_pSizeChecker->GetTotal();
    return HIVEMESH_OK;
}

void CJobManager::OnEngineUpdateBegin(const char* /*updateFile*/, std::uint64_t /*cbSize*/) {
    RaiseEvent(HIVEMESH_EVENT_ENGINE_UPDATE_BEGIN, 0);
}

void CJobManager::OnEngineUpdateProgress(const char* /*updateFile*/, std::uint64_t /*cbReceived*/) {
    RaiseEvent(HIVEMESH_EVENT_ENGINE_UPDATE_PROGRESS, 0);
}

void CJobManager::OnEngineLaunched() {
    RaiseEvent(HIVEMESH_EVENT_ENGINE_READY, 0);
}

void CJobManager::OnEngineLaunchFail() {
    RaiseEvent(HIVEMESH_EVENT_ENGINE_FAILED, 0);
}

void CJobManager::OnEngineDownloaderFail() {
    cpCMutexGuard lock(m_spMutex);
    if (!m_pEngineDownloader) {
        return;
    }
    // Called inside one of the downloader's own reports (its connection's, or its launcher's on the
    // update's worker), which the deletion waits for: the reaper deletes it once that report has returned.
    // Until then it lists no job and ticks no more.
    m_pEngineDownloader->ForgetJobs();
    CReaper::Library().Delete(std::move(m_pEngineDownloader));
    BeginRunningJobs();
}

void CJobManager::OnEngineJobFail(CJob* job) {
    cpCMutexGuard lock(m_spMutex);
    if (FindJob(job) && m_pPlainDownloader) {
        m_pPlainDownloader->Begin(job);
    }
}

void CJobManager::OnEngineDownloaderDIRCreateFail(std::uint32_t code) {
    if (code == kEnginePathFailed) {
        if (m_window != 0) {
            ut_LogWrite(
                "[SDK]CJobManager::OnEngineDownloaderDIRCreateFail() - Failed to access engine path.");
        }
        RaiseEvent(HIVEMESH_EVENT_ENGINE_PATH_FAILED, reinterpret_cast<std::intptr_t>(this));
    } else if (code == kDownloadPathFailed) {
        if (m_window != 0) {
            ut_LogWrite(
                "[SDK]CJobManager::OnEngineDownloaderDIRCreateFail() - Failed to access download path.");
        }
        RaiseEvent(HIVEMESH_EVENT_DOWNLOAD_PATH_FAILED, reinterpret_cast<std::intptr_t>(this));
    }
}

void CJobManager::OnEngineStatus(std::uint32_t /*value*/) {
    RaiseEvent(HIVEMESH_EVENT_ENGINE_STATUS, 0);
}

void CJobManager::OnDataDownloadSessionComplete(std::uint32_t, std::uint32_t, std::uint32_t) {
    RaiseEvent(HIVEMESH_EVENT_DATA_DONE, 0);
}

void CJobManager::OnDataDownloadSessionFail(std::uint32_t /*code*/) {
    RaiseEvent(HIVEMESH_EVENT_DATA_FAILED, 0);
}

void CJobManager::OnDataDownloadSessionTick() {
    RaiseEvent(HIVEMESH_EVENT_DATA_TICK, 0);
}

void CJobManager::OnContentLengthCheckComplete(std::uint64_t /*cbTotal*/) {
    RaiseEvent(HIVEMESH_EVENT_CONTENT_LENGTH_DONE, 0);
}

void CJobManager::OnContentLengthCheckFail(const char* /*url*/) {
    RaiseEvent(HIVEMESH_EVENT_CONTENT_LENGTH_FAILED, 0);
}

void CJobManager::OnContentLengthCheckHostUnreach() {
    RaiseEvent(HIVEMESH_EVENT_CONTENT_LENGTH_FAILED, 0);
}

void CJobManager::RaiseEvent(std::uint32_t code, std::intptr_t lParam) {
    if (m_window != 0) {
        port::postMessage(m_window, WM_HIVEMESH_EVENT, code, lParam);
    }
    if (m_callback != nullptr) {
        m_callback(code, reinterpret_cast<void*>(lParam), m_userData);
    }
}

void CJobManager::BeginRunningJobs() {
    if (!m_pPlainDownloader) {
        return;
    }
    for (const std::unique_ptr<CJob>& job : m_jobs) {
        if (job->GetState() == JobState::Running) {
            m_pPlainDownloader->Begin(job.get());
        }
    }
}

void CJobManager::DeleteAllJobs() {
    m_jobs.clear();
}
