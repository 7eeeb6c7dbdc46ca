#include "hivemesh/engine/update/downloader.h"

#include "hivemesh/engine/binary_exec.h"
#include "hivemesh/engine/library_settings.h"
#include "hivemesh/engine/request/reaper.h"
#include "hivemesh/engine/update/update_result.h"
#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/platform/cp_mutex.h"
#include "hivemesh/transport/platform/cp_timer.h"
#include "hivemesh/transport/platform/ut_log.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr std::uint32_t kRetryIntervalMs = 1000;
constexpr std::uint32_t kRetryTimerTag = 0x7000001;
// What OnDownloaderFailed carries: the update ended without an engine start.
constexpr std::uint32_t kFailedWithoutLaunch = 1;
// How long an engine that nobody took may take to end by itself before it is ended at once.
constexpr std::chrono::milliseconds kUntakenEngineGrace(2000);

} // namespace

CDownloader::CDownloader(IDownloaderEventListener* listener, const tzSmartPtr& libraryMutex)
    : m_listener(listener, nullptr), m_spLibraryMutex(libraryMutex) {
    ut_LogWrite("[SDK]CDownloader::CDownloader() - Initialize");
}

CDownloader::~CDownloader() {
    ut_LogWrite("[SDK]CDownloader::~CDownloader() - Finalize");
    m_listener.Set(nullptr, nullptr);
    {
        port::MutexLock lock(m_lock);
        m_ended = true;
    }
    // No follow-up starts any more, and one in progress finds the update ended; the retry timer that one
    // may have started goes next.
    m_followUps.MarkStopping();
    m_followUps.Wait();
    // An engine that the update started and nobody took (its owner went away while it started) ends with
    // the update, so that none is left running without an owner.
    if (const std::unique_ptr<port::StartedProcess> engine = TakeEngineProcess()) {
        engine->end(kUntakenEngineGrace);
    }
    StopRetryTimer();
    std::vector<std::unique_ptr<CDownloadSession>> sessions;
    {
        port::MutexLock lock(m_lock);
        sessions.swap(m_sessions);
    }
    for (std::unique_ptr<CDownloadSession>& session : sessions) {
        session->SetListener(nullptr, nullptr);
        session.reset();
    }
    // A session that failed was handed to the reaper inside its report to this downloader, and that report
    // may still run here; once the reaper has ended the session, it has returned.
    CReaper::Library().Flush();
}

void CDownloader::Begin() {
    const std::string manifestUrl = GetLibrarySettings().updateManifestUrl;
    const cpCMutexGuard libraryLock(m_spLibraryMutex);
    port::MutexLock lock(m_lock);
    m_fileList.AddFile(manifestUrl.c_str(), nullptr, nullptr, nullptr);
    StartNextFileLocked(true, "[SDK]CDownloader::Begin() -> pDownloadSession->BeginDownload()");
}

void CDownloader::OnDownloadSessionStarted(void* /*context*/) {
    StopRetryTimer();
    port::MutexLock lock(m_lock);
    m_fileList.SetNoCount(false);
}

void CDownloader::OnDownloadSessionCompleted(void* context, const UpdateSessionResult* result) {
    auto* session = static_cast<CDownloadSession*>(context);
    if (session == nullptr || result == nullptr)
        return;
    session->SetProgressFile(nullptr);
    if (result->result == UPDATE_RESULT_EXTRACT_FAILED || result->result == UPDATE_RESULT_NO_ENGINE_FOLDER) {
        ut_LogPrintf("[SDK]CDownloader::OnDownloadSessionCompleted() - 엔진 다운로드 실패. result=%d",
                     static_cast<int>(result->result));
        {
            port::MutexLock lock(m_lock);
            m_ended = true;
        }
        FollowUp([this] { NotifyFailed(); });
        return;
    }
    const bool success =
        result->result == UPDATE_RESULT_DONE || result->result == UPDATE_RESULT_EXTRACT_PARTIAL;
    {
        port::MutexLock lock(m_lock);
        if (result->result != UPDATE_RESULT_DONE) // 1 to 4 and 6
            m_result.ok = 0;
        m_fileList.OnFileDone(result->url, success);
    }
    ut_LogPrintf("[SDK]CDownloader::OnDownloadSessionCompleted(url=%s, result=%d)", result->url.c_str(),
                 static_cast<int>(result->result));
    if (result->kind == UPDATE_URL_KIND_MANIFEST)
        FollowUp([this] { StartAll(); });
    else if (result->kind == UPDATE_URL_KIND_ARCHIVE)
        FollowUp([this] { StartOne(false); });
}

void CDownloader::OnDownloadSessionError(void* context, std::uint32_t error) {
    auto* session = static_cast<CDownloadSession*>(context);
    if (session == nullptr)
        return;
    std::string url;
    session->GetUrl(url);
    bool filesLeft = false;
    {
        port::MutexLock lock(m_lock);
        m_fileList.OnFileDone(url, false);
        filesLeft = !m_fileList.Files().empty();
    }
    ut_LogPrintf("[SDK]CDownloader::OnDownloadSessionError(url=%s, error=%d)", url.c_str(),
                 static_cast<int>(error));
    RemoveSession(session);
    // With the last file dropped there is nothing to wait for: the engine starts at once.
    if (error == DOWNLOAD_SESSION_ERR_HOST_UNREACH && filesLeft)
        FollowUp([this] { OnNetworkDown(); });
    else
        FollowUp([this] { StartOne(true); });
}

void CDownloader::OnDownloadSessionSize(void* /*context*/, const std::string& url, std::uint64_t cbTotal) {
    m_listener.Call([&url, cbTotal](IDownloaderEventListener& listener, void*) {
        listener.OnDownloaderUpdateBegin(url.c_str(), cbTotal);
    });
}

void CDownloader::OnDownloadSessionProgress(void* /*context*/, const std::string& url,
                                            std::uint64_t cbReceived) {
    m_listener.Call([&url, cbReceived](IDownloaderEventListener& listener, void*) {
        listener.OnDownloaderUpdateProgress(url.c_str(), cbReceived);
    });
}

void CDownloader::OnRetryTimer(void* context) {
    auto* downloader = static_cast<CDownloader*>(context);
    bool idle = false;
    {
        port::MutexLock lock(downloader->m_lock);
        idle = downloader->m_sessions.empty();
    }
    if (idle)
        downloader->StartOne(true);
}

bool CDownloader::StartOne(bool create) {
    {
        const cpCMutexGuard libraryLock(m_spLibraryMutex);
        port::MutexLock lock(m_lock);
        if (m_ended)
            return false;
        if (!m_fileList.Files().empty())
            return StartNextFileLocked(create, nullptr);
        m_ended = true;
    }
    Finish();
    return false;
}

void CDownloader::StartAll() {
    std::size_t count = 0;
    {
        port::MutexLock lock(m_lock);
        count = std::max<std::size_t>(m_fileList.Files().size(), 1);
    }
    // Stops at the first file that does not start: no later one would, and the update may have finished
    // (and this downloader gone with it).
    for (std::size_t started = 0; started < count; ++started) {
        if (!StartOne(true))
            return;
    }
}

bool CDownloader::StartNextFileLocked(bool create, const char* logLine) {
    CDownloadSession* session = GetIdleSessionLocked(create);
    // The file is taken only for a session: taking it marks it in use and may use up a try.
    CDownloadFile* file = session != nullptr ? m_fileList.NextFileToStart() : nullptr;
    if (file == nullptr)
        return false;
    if (logLine != nullptr)
        ut_LogWrite(logLine);
    session->SetProgressFile(file);
    session->BeginDownload();
    return true;
}

CDownloadSession* CDownloader::GetIdleSessionLocked(bool create) {
    const auto idle =
        std::find_if(m_sessions.begin(), m_sessions.end(),
                     [](const std::unique_ptr<CDownloadSession>& session) { return !session->IsBusy(); });
    if (idle != m_sessions.end())
        return idle->get();
    if (!create)
        return nullptr;
    m_sessions.push_back(m_sessionFactory ? m_sessionFactory(this)
                                          : std::make_unique<CDownloadSession>(this, m_road));
    return m_sessions.back().get();
}

void CDownloader::Finish() {
    std::unique_ptr<port::StartedProcess> process;
    const std::uint32_t started = CBinaryExecBase::ExecuteBinary("", &process);
    std::uint32_t ok = 0;
    std::string version;
    {
        port::MutexLock lock(m_lock);
        m_engineProcess = std::move(process);
        ok = started != 0 ? m_result.ok : 0;
        version = m_fileList.Version();
    }
    m_listener.Call([started, ok, &version](IDownloaderEventListener& listener, void*) {
        listener.OnDownloaderFileExecuted(started, ok, version.c_str());
    });
}

std::unique_ptr<port::StartedProcess> CDownloader::TakeEngineProcess() {
    port::MutexLock lock(m_lock);
    return std::move(m_engineProcess);
}

void CDownloader::FollowUp(std::function<void()> step) {
    m_followUps.Start(std::move(step));
}

void CDownloader::NotifyFailed() {
    m_listener.Call(
        [](IDownloaderEventListener& listener, void*) { listener.OnDownloaderFailed(kFailedWithoutLaunch); });
}

void CDownloader::OnNetworkDown() {
    {
        cpCMutexGuard libraryLock(m_spLibraryMutex);
        if (m_spRetryTimer)
            return;
        {
            port::MutexLock lock(m_lock);
            if (m_ended)
                return;
            m_fileList.SetNoCount(true);
        }
        StartRetryTimer();
    }
    m_listener.Call([](IDownloaderEventListener& listener, void*) { listener.OnDownloaderNetworkDown(); });
}

void CDownloader::StartRetryTimer() {
    cpCMutexGuard libraryLock(m_spLibraryMutex);
    if (m_spRetryTimer)
        return;
    tzSmartPtr timer;
    if (!timer.CreateInstance(CLSID_cpCTimer))
        return;
    timer.As<cpCTimer>()->Start(kRetryIntervalMs, &CDownloader::OnRetryTimer, this, kRetryTimerTag,
                                tzSmartPtr());
    m_spRetryTimer = timer;
}

void CDownloader::StopRetryTimer() {
    cpCMutexGuard libraryLock(m_spLibraryMutex);
    if (m_spRetryTimer) {
        m_spRetryTimer.As<cpCTimer>()->Stop();
        m_spRetryTimer = nullptr;
    }
}

void CDownloader::RemoveSession(CDownloadSession* session) {
    // Handed to the reaper under the lock, in one step with its removal from the list: the destructor,
    // which takes the list under the same lock and then flushes the reaper, either finds the session in
    // the list or finds its end handed over already. (Handed over after the lock, the end could come after
    // that flush, and the report that removes the session would go on into a destroyed downloader.)
    port::MutexLock lock(m_lock);
    const auto found = std::find_if(
        m_sessions.begin(), m_sessions.end(),
        [session](const std::unique_ptr<CDownloadSession>& listed) { return listed.get() == session; });
    if (found == m_sessions.end())
        return;
    std::unique_ptr<CDownloadSession> removed = std::move(*found);
    m_sessions.erase(found);
    CReaper::Library().Delete(std::move(removed));
}
