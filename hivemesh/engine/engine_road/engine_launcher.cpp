/*
 * Wraps one engine update-and-start. The constructor hands a CDownloader this launcher as its
 * listener and begins it, and each downloader report is forwarded to the listener the atomic
 * pointer holds at that moment, or dropped while it is null. The started process moves from the
 * downloader into m_engineProcess under m_processLock before the start is reported, and EndEngine
 * later takes it out under the same lock to end it.
 */
#include "hivemesh/engine/engine_road/engine_launcher.h"

#include "hivemesh/engine/engine_road/launcher_event_listener.h"
#include "hivemesh/engine/update/downloader.h"
#include "hivemesh/transport/platform/ut_log.h"

CEngineLauncher::CEngineLauncher(const tzSmartPtr& libraryMutex) {
    ut_LogWrite("[SDK]CEngineLauncher::CEngineLauncher()");
    // Begin runs only after m_pDownloader is set, because the reports it triggers call back into
    // this launcher, and OnDownloaderFileExecuted uses m_pDownloader.
    m_pDownloader = std::make_unique<CDownloader>(this, libraryMutex);
    m_pDownloader->Begin();
}

CEngineLauncher::~CEngineLauncher() {
    ut_LogWrite("[SDK]CEngineLauncher::~CEngineLauncher()");
    m_pDownloader.reset();
}

void CEngineLauncher::EndEngine() {
    std::unique_ptr<port::StartedProcess> process;
    {
        port::MutexLock lock(m_processLock);
        // The process leaves the member under the lock, so a second EndEngine finds nothing, and
        // the wait inside end runs without holding m_processLock.
        process = std::move(m_engineProcess);
    }
    if (process) {
        process->end(kEndGrace);
    }
}

void CEngineLauncher::OnDownloaderNetworkDown() {
    if (ILauncherEventListener* listener = m_pListener.load()) {
        listener->OnEngineNetworkFailed();
    }
}

void CEngineLauncher::OnDownloaderUpdateBegin(const char* url, std::uint64_t cbSize) {
    if (ILauncherEventListener* listener = m_pListener.load()) {
        listener->OnEngineUpdateBegin(url, cbSize);
    }
}

void CEngineLauncher::OnDownloaderUpdateProgress(const char* url, std::uint64_t cbReceived) {
    if (ILauncherEventListener* listener = m_pListener.load()) {
        listener->OnEngineUpdateProgress(url, cbReceived);
    }
}

void CEngineLauncher::OnDownloaderFileExecuted(std::uint32_t started, std::uint32_t ok, const char* version) {
    // The patch counts as succeeded only with a nonzero ok and a non-empty version; whether the
    // program started is judged separately, by started.
    if (ok != 0 && version != nullptr && version[0] != '\0') {
        ut_LogWrite("[SDK]CEngineLauncher::OnDownloaderFileExecuted() - Engine patch succeeded.");
    } else {
        ut_LogWrite("[SDK]CEngineLauncher::OnDownloaderFileExecuted() - Engine patch failed.");
    }
    {
        // Kept before the report: the listener may let this launcher (and the downloader) go inside it.
        port::MutexLock lock(m_processLock);
        m_engineProcess = m_pDownloader->TakeEngineProcess();
    }
    ILauncherEventListener* listener = m_pListener.load();
    if (listener == nullptr) {
        return;
    }
    if (started != 0) {
        ut_LogWrite("[SDK]CEngineLauncher::OnDownloaderFileExecuted() - Engine launch succeeded.");
        listener->OnEngineLaunched();
    } else {
        ut_LogWrite("[SDK]CEngineLauncher::OnDownloaderFileExecuted() - Engine launch failed.");
        listener->OnEngineLaunchFailed();
    }
}

void CEngineLauncher::OnDownloaderFailed(std::uint32_t code) {
    if (ILauncherEventListener* listener = m_pListener.load()) {
        listener->OnEngineDirFailed(code);
    }
}
