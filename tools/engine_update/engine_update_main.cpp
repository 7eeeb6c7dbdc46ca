// Brings the download engine program in the user's engine folder up to date from the library's built-in
// update manifest URL and starts it, the way the library does before it uses the engine; then prints the
// outcome and the update's lines of the library log. ./run.sh runs it before the downloader while the
// library's own start does not run the update yet.
//
// It starts no library thread: the retry timer that waits out a lost network needs one, and the update's
// requests never report a lost network (a server that cannot be reached is a failed try).

#include "hivemesh/engine/request/reaper.h"
#include "hivemesh/engine/update/downloader.h"
#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/platform/plf_transport_classes.h"
#include "hivemesh/transport/platform/ut_log.h"

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

namespace {

// Waits for the update's end and keeps what it reported.
class UpdateOutcome final : public IDownloaderEventListener {
public:
    void OnDownloaderNetworkDown() override {}
    void OnDownloaderUpdateBegin(const char*, std::uint64_t) override {}
    void OnDownloaderUpdateProgress(const char*, std::uint64_t) override {}
    void OnDownloaderFileExecuted(std::uint32_t started, std::uint32_t ok, const char* version) override {
        end("engine update: started=" + std::to_string(started) + " ok=" + std::to_string(ok) +
                " version=" + version,
            started != 0);
    }
    void OnDownloaderFailed(std::uint32_t code) override {
        end("engine update: failed without an engine start (code " + std::to_string(code) + ")", false);
    }

    // Waits until the update has ended; true when the engine started.
    bool wait(std::string& text) {
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [this] { return !text_.empty(); });
        text = text_;
        return started_;
    }

private:
    void end(std::string text, bool started) {
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
        started_ = started;
        ended_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable ended_;
    std::string text_;
    bool started_ = false;
};

// The lines of the library log that the update wrote.
void printUpdateLogLines() {
    std::printf("from %s:\n", ut_GetLogPath().c_str());
    std::ifstream log(ut_GetLogPath());
    for (std::string line; std::getline(log, line);) {
        for (const char* mark : {"[SDK]CDownloader", "[HivemeshLib]", "[SDK]CDownloadSession::HttpProc",
                                 "[SDK]CBinaryExecBase"}) {
            if (line.find(mark) != std::string::npos) {
                std::printf("  %s\n", line.c_str());
                break;
            }
        }
    }
}

} // namespace

int main() {
    // A fresh log, as every library start begins one.
    ut_LogReset();
    plf_RegisterTransportClasses();
    tzSmartPtr libraryMutex;
    libraryMutex.CreateInstance(CLSID_cpCMutex);
    UpdateOutcome outcome;
    std::string text;
    bool started = false;
    {
        CDownloader downloader(&outcome, libraryMutex);
        downloader.Begin();
        started = outcome.wait(text);
    }
    CReaper::Library().Join();
    std::printf("%s\n", text.c_str());
    printUpdateLogLines();
    return started ? 0 : 1;
}
