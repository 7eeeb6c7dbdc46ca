#pragma once

#include "hivemesh/engine/update/downloader_event_listener.h"
#include "hivemesh/transport/kernel/tz_smart_ptr.h"
#include "port/launcher.h"
#include "port/mutex.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

class CDownloader;
class ILauncherEventListener;

// One launch of the download engine program: an update downloader (CDownloader) brings the program up to
// date and starts it at once, and the launcher turns the update's reports into ILauncherEventListener
// calls and writes the outcome of the update and of the start to the library log. The order is always:
// update first, then the start, then the report.
//
// The launcher keeps the program it started, so that its owner can end it (EndEngine) when the program
// stays alive but no longer serves its connection: a relaunch then never leaves an engine behind.
//
// Threads: made on the thread that wants the engine started; the reports arrive on the update sessions'
// worker threads (see IDownloaderEventListener) and go to the listener read at that moment. The destructor
// waits for a report in progress (it deletes the update downloader), so it is not called where such a
// report could be waiting for a lock the caller holds.
class CEngineLauncher final : public IDownloaderEventListener {
public:
    // How long EndEngine lets the program end by itself before it ends it at once.
    static constexpr std::chrono::milliseconds kEndGrace{2000};

    // `libraryMutex` is the library's cpCMutex (the update's retry timer). Starts the update at once;
    // reports are dropped until SetListener.
    explicit CEngineLauncher(const tzSmartPtr& libraryMutex);
    // Deletes the update downloader (its timer, its sessions). The started program is left running.
    ~CEngineLauncher();
    CEngineLauncher(const CEngineLauncher&) = delete;
    CEngineLauncher& operator=(const CEngineLauncher&) = delete;

    // The listener of every report from now on; null detaches (a report already under way still ends).
    void SetListener(ILauncherEventListener* listener) { m_pListener.store(listener); }

    // Ends the engine program this launch started, if it still runs (see StartedProcess::end), and waits
    // until it was reaped. Nothing happens when no program was started.
    void EndEngine();

    // ---- IDownloaderEventListener (the update sessions' workers) ----

    void OnDownloaderNetworkDown() override;
    void OnDownloaderUpdateBegin(const char* url, std::uint64_t cbSize) override;
    void OnDownloaderUpdateProgress(const char* url, std::uint64_t cbReceived) override;
    // Logs the update's and the start's outcome and reports the start (launched or failed).
    void OnDownloaderFileExecuted(std::uint32_t started, std::uint32_t ok, const char* version) override;
    void OnDownloaderFailed(std::uint32_t code) override;

private:
    std::atomic<ILauncherEventListener*> m_pListener{nullptr};
    port::Mutex m_processLock;
    std::unique_ptr<port::StartedProcess> m_engineProcess GUARDED_BY(m_processLock);
    std::unique_ptr<CDownloader> m_pDownloader;
};
