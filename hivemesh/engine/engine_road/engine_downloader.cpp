#include "hivemesh/engine/engine_road/engine_downloader.h"

#include "hivemesh/engine/engine_road/engine_job_folders.h"
#include "hivemesh/engine/engine_road/engine_job_messages.h"
#include "hivemesh/engine/engine_road/engine_launcher.h"
#include "hivemesh/engine/engine_road/engine_listener_check.h"
#include "hivemesh/engine/engine_road/engine_progress.h"
#include "hivemesh/engine/job.h"
#include "hivemesh/engine/job_download_event_listener.h"
#include "hivemesh/engine/library_settings.h"
#include "hivemesh/engine/request/reaper.h"
#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/net/nw_cdn_local_client_layer.h"
#include "hivemesh/transport/net/nw_cdn_part_file.h"
#include "hivemesh/transport/platform/cp_mutex.h"
#include "hivemesh/transport/platform/cp_qos_context_action.h"
#include "hivemesh/transport/platform/cp_timer.h"
#include "hivemesh/transport/platform/plf_net.h"
#include "hivemesh/transport/platform/tz_garbage_collector.h"
#include "hivemesh/transport/platform/tz_qos_context.h"
#include "hivemesh/transport/platform/ut_log.h"
#include "port/clock.h"
#include "port/folder_walk.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

constexpr std::uint32_t kConnectTimeoutSeconds = 1;
constexpr std::uint32_t kWatchdogMs = 10000;
constexpr std::uint32_t kWatchdogTag = 0xFFFFFFFF;
constexpr std::uint32_t kEngineFolderFailed = 1;

// The dotted text of an IPv4 address in network byte order.
std::string DottedAddress(std::uint32_t address) {
    std::uint8_t bytes[4];
    std::memcpy(bytes, &address, sizeof bytes);
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
           std::to_string(bytes[3]);
}

} // namespace

CEngineDownloader::CEngineDownloader(IJobDownloadEventListener* listener, const tzSmartPtr& libraryMutex)
    : CJobDownloader(listener, libraryMutex) {
    ut_LogWrite("[SDK]CEngineDownloader::CEngineDownloader()");
    m_jobSpeeds.Reset();
    m_fileSpeeds.Reset();
    RunEngine();
}

CEngineDownloader::~CEngineDownloader() {
    ut_LogWrite("[SDK]CEngineDownloader::~CEngineDownloader()");
    {
        cpCMutexGuard lock(GetLibraryMutex());
        m_ending = true;
    }
    // A relaunch handed to the reaper refers to this downloader: it runs (and finds it ending) before the
    // members go.
    CReaper::Library().Flush();
    // The launcher goes first and without the library mutex: deleting it waits for a report in progress,
    // which may be waiting for that mutex. Once it is gone nothing reports here from its threads.
    EndLaunch();
    // A listener check in progress takes the library mutex to hand its result over: waited for without it.
    m_listenerChecks.MarkStopping();
    m_listenerChecks.Wait();
    cpCMutexGuard lock(GetLibraryMutex());
    if (m_spConnection) {
        tzSmartPtr connection = m_spConnection;
        DetachConnection();
        connection.As<tzIQoSContext>()->Close();
        tzCGarbageCollector::GetInstance()->DeferRelease(connection);
    }
    m_engineJobs.clear();
    StopWatchdog();
}

void CEngineDownloader::RunEngine() {
    ut_LogWrite("[SDK]CEngineDownloader::RunEngine()");
    m_launcher = std::make_unique<CEngineLauncher>(GetLibraryMutex());
    m_launcher->SetListener(this);
    ++m_launchCount;
}

std::unique_ptr<CEngineLauncher> CEngineDownloader::DetachLaunch() {
    if (m_launcher) {
        m_launcher->SetListener(nullptr);
    }
    return std::move(m_launcher);
}

void CEngineDownloader::EndLaunch() {
    if (std::unique_ptr<CEngineLauncher> launcher = DetachLaunch()) {
        // An engine that stays alive without serving its connection would hold the port for the next one.
        launcher->EndEngine();
    }
}

void CEngineDownloader::RetireLaunch() {
    std::unique_ptr<CEngineLauncher> launcher = DetachLaunch();
    if (!launcher) {
        return;
    }
    // Ending the engine waits for the program (its grace, then SIGKILL and the reap), and an engine with
    // running downloads takes its time: never under the library mutex, which every Hivemesh_ call and
    // every report needs meanwhile.
    CReaper::Library().Run([held = std::shared_ptr<CEngineLauncher>(std::move(launcher))]() mutable {
        held->EndEngine();
        held.reset();
    });
}

void CEngineDownloader::RelaunchAfterEnd() {
    if (m_ending) {
        return; // the destructor has flushed the reaper already: nothing may refer to this downloader
    }
    // The reaper runs its ends in order: this one comes after the end of the last engine, which would
    // otherwise still hold the engine port when the next one starts. The destructor waits for it.
    CReaper::Library().Run([this] {
        cpCMutexGuard lock(GetLibraryMutex());
        if (!m_ending) {
            RunEngine();
        }
    });
}

void CEngineDownloader::SetGameCode(const char* text) {
    cpCMutexGuard lock(GetLibraryMutex());
    m_gameCode = text != nullptr ? text : "";
    if (tzICDNLocalClientLayer* layer = Layer()) {
        layer->SendGameCode(m_gameCode.c_str());
    }
}

// ---- Launcher reports ----

void CEngineDownloader::OnEngineUpdateBegin(const char* url, std::uint64_t cbSize) {
    GetListener()->OnEngineUpdateBegin(url, cbSize);
}

void CEngineDownloader::OnEngineUpdateProgress(const char* url, std::uint64_t cbReceived) {
    GetListener()->OnEngineUpdateProgress(url, cbReceived);
}

void CEngineDownloader::OnEngineLaunched() {
    // A connect that fails at once closes inside LocalClientConnect, and a close past the launch limit has
    // the manager hand this downloader to the reaper: the manager is kept aside for the event.
    IJobDownloadEventListener* manager = GetListener();
    {
        cpCMutexGuard lock(GetLibraryMutex());
        SetOffline(false);
        LocalClientConnect();
    }
    manager->OnEngineLaunched();
}

void CEngineDownloader::OnEngineLaunchFailed() {
    IJobDownloadEventListener* manager = GetListener();
    {
        cpCMutexGuard lock(GetLibraryMutex());
        SetOffline(false);
    }
    manager->OnEngineLaunchFail();
    manager->OnEngineDownloaderFail(); // hands this downloader to the reaper
}

void CEngineDownloader::OnEngineNetworkFailed() {
    cpCMutexGuard lock(GetLibraryMutex());
    SetOffline(true);
    OnNetworkDown();
}

void CEngineDownloader::OnEngineDirFailed(std::uint32_t code) {
    IJobDownloadEventListener* manager = GetListener();
    manager->OnEngineDownloaderDIRCreateFail(code);
    if (code == kEngineFolderFailed) {
        manager->OnEngineDownloaderFail(); // hands this downloader to the reaper
    }
}

// ---- The connection ----

void CEngineDownloader::LocalClientConnect() {
    // The caller holds the library mutex already; it is taken here again for what follows.
    cpCMutexGuard lock(GetLibraryMutex());
    if (m_spConnection) {
        return;
    }
    std::uint32_t address = 0;
    plf_GetLoopbackAddress(&address);
    const std::uint16_t port = GetLibrarySettings().enginePort;
    ut_LogPrintf("[SDK]CEngineDownloader::LocalClientConnect(IP=%s, Port=%d)", DottedAddress(address).c_str(),
                 static_cast<int>(port));
    tzSmartPtr connection;
    if (!connection.CreateInstance(CLSID_cpCQoSContext)) {
        return;
    }
    tzIQoSContext* context = connection.As<tzIQoSContext>();
    if (tzFailed(context->Create(QOS_KIND_HIGH, QOSCTX_CONNECT_TIMEOUT, nullptr))) {
        return;
    }
    context->SetOption(QOSOPT_CONNECT_TIMEOUT, &kConnectTimeoutSeconds);
    if (tzFailed(context->PushLayer(CLSID_nwCCDNLocalClientLayer, 0))) {
        context->Close();
        return;
    }
    static_cast<tzICDNLocalClientLayer*>(context->GetTopLayer())->SetListener(this, nullptr);
    // Held before the connect: a connect that fails at once reports its close through it.
    m_spConnection = connection;
    m_connectTime = 0;
    context->Connect(cpAddress{address, port});
}

tzICDNLocalClientLayer* CEngineDownloader::Layer() const {
    return m_spConnection
               ? static_cast<tzICDNLocalClientLayer*>(m_spConnection.As<tzIQoSContext>()->GetTopLayer())
               : nullptr;
}

void CEngineDownloader::DetachConnection() {
    if (tzICDNLocalClientLayer* layer = Layer()) {
        layer->SetListener(nullptr, nullptr);
    }
    m_spConnection = nullptr;
    ++m_connectionSerial;
}

void CEngineDownloader::OnCDNLocalClientConnected(void*) {
    tzIQoSContext* context = m_spConnection.As<tzIQoSContext>();
    EngineConnectionEnds ends;
    const cpAddress* peer = nullptr;
    if (tzFailed(context->GetLocalAddress(&ends.local)) || tzFailed(context->GetPeerAddress(&peer))) {
        ut_LogWrite("[SDK]IsOwnEngineListener() - The connection's ends cannot be read.");
        RefuseEngineListener();
        return;
    }
    ends.peer = *peer;
    // The check looks through every running process: it runs on a worker without the library mutex, and
    // the connection counts as up (jobs are sent) only once it said yes.
    const std::uint64_t serial = m_connectionSerial;
    m_listenerChecks.Start([this, ends, serial] {
        const bool ours = IsOwnEngineListener(ends);
        cpCMutexGuard lock(GetLibraryMutex());
        if (m_listenerChecks.IsStopping() || serial != m_connectionSerial) {
            return; // the connection closed meanwhile, or this downloader is being deleted
        }
        if (!ours) {
            RefuseEngineListener();
            return;
        }
        ut_LogWrite("[SDK]CEngineDownloader::OnCDNLocalClientConnected() - Our engine: the jobs go to it.");
        m_connectTime = NowSeconds();
        BeginAllJobs();
    });
}

void CEngineDownloader::RefuseEngineListener() {
    // Another program holds the engine port: it gets no job, and launching again would find it there
    // again. The launch counts as failed: once the connection has closed, the jobs go over plain HTTP.
    ut_LogWrite("[SDK]CEngineDownloader::OnCDNLocalClientConnected() - Not our engine: the launch failed.");
    m_launchCount = kMaxLaunches;
    m_spConnection.As<tzIQoSContext>()->RaiseError();
}

void CEngineDownloader::OnCDNLocalClientConnectTimeout(void*) {
    // The close that follows does the work.
}

void CEngineDownloader::OnCDNLocalClientClosed(void*) {
    if (m_spConnection) {
        // This runs inside the connection's own close: it is released later, by the garbage collector.
        tzSmartPtr connection = m_spConnection;
        DetachConnection();
        tzCGarbageCollector::GetInstance()->DeferRelease(connection);
    }
    if (m_connectTime != 0 && NowSeconds() - m_connectTime > kLongLivedSeconds) {
        m_launchCount = 0;
        m_connectTime = 0;
    }
    ut_LogWrite("[SDK]CEngineDownloader::OnCDNLocalClientClosed()");
    RetireLaunch();
    if (m_launchCount < kMaxLaunches) {
        m_engineJobs.clear();
        StopWatchdog();
        RelaunchAfterEnd();
        return;
    }
    ut_LogWrite("[SDK]CEngineDownloader::OnCDNLocalClientClosed() - Max retry is over.");
    GetListener()->OnEngineDownloaderFail(); // hands this downloader to the reaper
}

// ---- Jobs ----

std::uint32_t CEngineDownloader::InternalBegin(CJob* job) {
    cpCMutexGuard lock(GetLibraryMutex());
    if (FindEntry(job->GetSequenceId()) != nullptr) {
        return HIVEMESH_ERR_FAILED;
    }
    if (IsOffline()) {
        return HIVEMESH_ERR_OFFLINE;
    }
    if (!IsConnected()) {
        return HIVEMESH_OK; // sent once the connection is up
    }
    if (!IsEngineSendable(*job) || !KeepsTheFoldersOfItsAdd(*job)) {
        // The engine cannot be told where such a file goes, or would not know that its folder is not the one
        // the file's add found there; plain HTTP can take it, or refuse it.
        ut_LogPrintf("[SDK]CEngineDownloader::InternalBegin() - Job %u goes over plain HTTP.",
                     job->GetSequenceId());
        RemoveJob(job);
        GetListener()->OnEngineJobFail(job);
        return HIVEMESH_OK;
    }
    m_engineJobs.push_back(EngineJobEntry{0xFFFFFFFF, job->GetSequenceId(), job});
    SendEngineJob(*Layer(), *job);
    StartWatchdog();
    return HIVEMESH_OK;
}

void CEngineDownloader::InternalStop(CJob* job) {
    cpCMutexGuard lock(GetLibraryMutex());
    const auto found = std::find_if(m_engineJobs.begin(), m_engineJobs.end(),
                                    [job](const EngineJobEntry& entry) { return entry.job == job; });
    if (found == m_engineJobs.end()) {
        return;
    }
    const EngineJobEntry entry = *found;
    m_engineJobs.erase(found);
    if (tzICDNLocalClientLayer* layer = Layer()) {
        std::uint8_t body[CDNLC_STOP_JOB_SIZE];
        std::memcpy(body, &entry.jobId, 4);
        std::memcpy(body + 4, &entry.engineJobId, 4);
        layer->SendStopJob(body);
    }
    StopWatchdog();
}

void CEngineDownloader::CheckNetwork(CJob* job) {
    CheckNetworkState(job);
}

std::uint32_t CEngineDownloader::SetJobResume(CJob* job, std::uint8_t resume, std::uint8_t applyToAll) {
    cpCMutexGuard lock(GetLibraryMutex());
    if (tzICDNLocalClientLayer* layer = Layer()) {
        const std::uint32_t engineJobId = job->GetEngineJobId();
        const std::uint32_t jobId = job->GetSequenceId();
        std::uint8_t body[CDNLC_RESUME_REPLY_SIZE];
        std::memcpy(body, &engineJobId, 4);
        std::memcpy(body + 4, &jobId, 4);
        body[8] = resume != 0 ? 1 : 0;
        body[9] = applyToAll != 0 ? 1 : 0;
        layer->SendResumeReply(body);
    }
    StartWatchdog();
    return HIVEMESH_OK;
}

CEngineDownloader::EngineJobEntry* CEngineDownloader::FindEntry(std::uint32_t jobId) {
    const auto found = std::find_if(m_engineJobs.begin(), m_engineJobs.end(),
                                    [jobId](const EngineJobEntry& entry) { return entry.jobId == jobId; });
    return found != m_engineJobs.end() ? &*found : nullptr;
}

CEngineDownloader::EngineJobEntry* CEngineDownloader::FindEntry(std::uint32_t jobId,
                                                                std::uint32_t engineJobId) {
    EngineJobEntry* entry = FindEntry(jobId);
    return entry != nullptr && entry->engineJobId == engineJobId ? entry : nullptr;
}

CJob* CEngineDownloader::TakeEntry(const EngineJobEntry* entry) {
    if (entry == nullptr) {
        return nullptr;
    }
    CJob* job = entry->job;
    m_engineJobs.erase(m_engineJobs.begin() + (entry - m_engineJobs.data()));
    return job;
}

// ---- The engine's messages ----

void CEngineDownloader::OnCDNLocalClientJobStarted(const nwCDNJobStarted* started, void*) {
    EngineJobEntry* entry = FindEntry(started->jobId);
    if (entry == nullptr) {
        return;
    }
    entry->engineJobId = started->engineJobId;
    entry->job->SetEngineJobId(started->engineJobId);
    NotifyJobStart(entry->job, started->totalFiles, started->totalBytes);
    RestartWatchdog();
}

void CEngineDownloader::OnCDNLocalClientJobProgress(const nwCDNJobProgress* progress, void*) {
    const EngineJobEntry* entry = FindEntry(progress->jobId, progress->engineJobId);
    if (entry == nullptr) {
        return;
    }
    const HIVEMESH_JOB_PROGRESS record =
        BuildEngineProgress(*progress, entry->job->GetFiles(), m_jobSpeeds, m_fileSpeeds);
    NotifyProgress(entry->job, &record);
    RestartWatchdog();
}

void CEngineDownloader::OnCDNLocalClientFileCompleted(const nwCDNFileCompleted* completed, void*) {
    if (const EngineJobEntry* entry = FindEntry(completed->jobId, completed->engineJobId)) {
        FileDone(*entry->job, completed->localPath, nullptr, completed->url);
    }
}

void CEngineDownloader::OnCDNLocalClientFileCompletedEx(const nwCDNFileCompletedEx* completed, void*) {
    if (const EngineJobEntry* entry = FindEntry(completed->jobId, completed->engineJobId)) {
        FileDone(*entry->job, completed->localPath, completed->reportedPath, completed->url);
    }
}

void CEngineDownloader::FileDone(CJob& job, const char* localPath, const char* shownPath, const char* url) {
    const JobFileEntry* file = job.FindFile(localPath);
    if (file == nullptr || !IsWholeOnDisk(*file)) {
        ut_LogPrintf(
            "[SDK]CEngineDownloader::FileDone() - %s is not on disk as this user's file, not counted.",
            localPath);
        return;
    }
    m_fileSpeeds.Reset();
    NotifyFileDone(&job, localPath, shownPath, url);
}

void CEngineDownloader::OnCDNLocalClientJobCompleted(const nwCDNJobCompleted* completed, void*) {
    CJob* job = TakeEntry(FindEntry(completed->jobId, completed->engineJobId));
    if (job == nullptr) {
        return;
    }
    StopWatchdog();
    // A file the engine did not report whole on disk counts as failed, whatever the engine's counts say.
    const std::uint32_t failed = std::max(completed->filesFailed, job->CountFilesNotDone());
    if (failed > 0) {
        ut_LogPrintf("[SDK]CEngineDownloader::OnCDNLocalClientJobCompleted() - %u failed, job %u goes over "
                     "plain HTTP.",
                     failed, completed->jobId);
        NotifyError(job, HIVEMESH_JOBERR_ENGINE_FAILED, nullptr);
        if (FindJob(job) != nullptr) {
            RemoveJob(job);
            GetListener()->OnEngineJobFail(job);
        }
        return;
    }
    NotifyComplete(job, completed->filesDone, 0);
}

void CEngineDownloader::OnCDNLocalClientJobError(const nwCDNJobError* error, void*) {
    const EngineJobEntry* entry = FindEntry(error->jobId, error->engineJobId);
    if (entry != nullptr && error->errorType == CDNLC_ERROR_DISK_FULL) {
        NotifyError(entry->job, HIVEMESH_JOBERR_DISK_FULL, nullptr);
    }
}

void CEngineDownloader::OnCDNLocalClientJobFailed(const nwCDNJobFailed* failed, void*) {
    CJob* job = TakeEntry(FindEntry(failed->jobId));
    if (job == nullptr) {
        return;
    }
    NotifyErrorAndRemove(job, HIVEMESH_JOBERR_DOWNLOAD_FAILED, failed->reason);
    StopWatchdog();
}

void CEngineDownloader::OnCDNLocalClientNetworkLost(const nwCDNNetworkNotice*, void*) {
    if (!m_engineJobs.empty()) {
        NotifyError(m_engineJobs.front().job, HIVEMESH_JOBERR_NETWORK_DOWN, nullptr);
    }
}

void CEngineDownloader::OnCDNLocalClientNetworkRestored(const nwCDNNetworkNotice*, void*) {
    if (!m_engineJobs.empty()) {
        NotifyError(m_engineJobs.front().job, HIVEMESH_JOBERR_NETWORK_RESTORED, nullptr);
    }
}

void CEngineDownloader::OnCDNLocalClientResumeQuery(std::uint32_t jobId) {
    const EngineJobEntry* entry = FindEntry(jobId);
    if (entry == nullptr) {
        return;
    }
    StopWatchdog();
    if (FindJob(entry->job) != nullptr) {
        entry->job->OnResumeQuery();
    }
}

void CEngineDownloader::OnCDNLocalClientEngineStatus(std::uint32_t value, void*) {
    GetListener()->OnEngineStatus(value);
}

// ---- The watchdog: kept running while the engine works on a job; its expiry has no effect ----

void CEngineDownloader::StartWatchdog() {
    if (m_spWatchdog) {
        return;
    }
    tzSmartPtr timer;
    if (!timer.CreateInstance(CLSID_cpCTimer)) {
        return;
    }
    timer.As<cpCTimer>()->Start(kWatchdogMs, &CEngineDownloader::OnWatchdog, this, kWatchdogTag,
                                GetLibraryMutex());
    m_spWatchdog = timer;
}

void CEngineDownloader::RestartWatchdog() {
    if (m_spWatchdog) {
        m_spWatchdog.As<cpCTimer>()->Restart();
    } else {
        StartWatchdog();
    }
}

void CEngineDownloader::StopWatchdog() {
    if (m_spWatchdog) {
        m_spWatchdog.As<cpCTimer>()->Stop();
        m_spWatchdog = nullptr;
    }
}

void CEngineDownloader::OnWatchdog(void*) {}

bool CEngineDownloader::IsWholeOnDisk(const JobFileEntry& file) {
    // A file another user put in a folder that others may write is never the engine's download, nor is
    // one that the walk of both roads would not reach.
    const port::FolderWalk walk = port::walkToFolder(file.folder, false, file.folderPins);
    if (!walk.opened()) {
        return false;
    }
    const nwOwnFile own = nwLookAtOwnFile(walk.folder.get(), file.fileName);
    return own.kind == nwOwnFile::Kind::Ours &&
           (file.size <= 0 || own.size == static_cast<std::uint64_t>(file.size));
}

std::int64_t CEngineDownloader::NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(port::wallNow().time_since_epoch()).count();
}
