#pragma once

#include "hivemesh/engine/update/downloader_event_listener.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace test_support {

// Stands where the engine launcher will: records what an engine update reports, in order, as lines such as
// "network down", "begin <url> <size>", "progress <url> <bytes>", "executed 1 1 3.2.1.0" and "failed 1",
// and lets a test wait for the update's end. `onEnd`, when set, runs inside the final report (a launcher
// deletes the update there). Safe to use from any thread.
class UpdateReportRecorder final : public IDownloaderEventListener {
public:
    static constexpr std::chrono::seconds kDefaultWait{20};

    std::function<void()> onEnd;

    // True once the update reported its end (executed or failed) within `within`.
    bool waitForEnd(std::chrono::milliseconds within = kDefaultWait) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, within, [this] { return ended_; });
    }
    // Waits until `count` reports arrived, whatever they are.
    bool waitForReports(std::size_t count, std::chrono::milliseconds within = kDefaultWait) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, within, [this, count] { return reports_.size() >= count; });
    }
    std::vector<std::string> reports() const {
        std::lock_guard lock(mutex_);
        return reports_;
    }
    // The reports without the progress lines.
    std::vector<std::string> reportsWithoutProgress() const {
        std::vector<std::string> kept;
        for (const std::string& report : reports()) {
            if (report.rfind("progress ", 0) != 0)
                kept.push_back(report);
        }
        return kept;
    }

    void OnDownloaderNetworkDown() override { add("network down", false); }
    void OnDownloaderUpdateBegin(const char* url, std::uint64_t cbSize) override {
        add("begin " + std::string(url) + " " + std::to_string(cbSize), false);
    }
    void OnDownloaderUpdateProgress(const char* url, std::uint64_t cbReceived) override {
        add("progress " + std::string(url) + " " + std::to_string(cbReceived), false);
    }
    void OnDownloaderFileExecuted(std::uint32_t started, std::uint32_t ok, const char* version) override {
        add("executed " + std::to_string(started) + " " + std::to_string(ok) + " " + version, true);
    }
    void OnDownloaderFailed(std::uint32_t code) override { add("failed " + std::to_string(code), true); }

private:
    void add(std::string report, bool end) {
        if (end && onEnd)
            onEnd();
        std::lock_guard lock(mutex_);
        reports_.push_back(std::move(report));
        ended_ = ended_ || end;
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> reports_;
    bool ended_ = false;
};

} // namespace test_support
