/*
 * Collects download-session callbacks as text lines, keeping each call's context pointer at the
 * same index in contexts_. Tests can block until an ending report or a given line arrives. Every
 * callback goes through add, which appends under mutex_ and wakes all waiters on changed_. Only
 * the error and completed reports set ended_.
 */
#pragma once

#include "hivemesh/engine/update/download_session_event_listener.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace test_support {

// Records a session's reports as lines ("started", "size <url> <n>", "progress <url> <n>",
// "completed <url> <kind> <result>", "error <code>") and lets a test wait for the end of a file's download.
// `onEnd`, when set, runs inside the final report.
class SessionRecorder final : public IDownloadSessionEventListener {
public:
    std::function<void()> onEnd;

    bool waitForEnd(std::chrono::milliseconds within = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, within, [this] { return ended_; });
    }
    // Matches a whole line exactly, and returns at once when that line has already arrived.
    bool waitForLine(const std::string& line, std::chrono::milliseconds within = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(
            lock, within, [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<void*> contexts() const {
        std::lock_guard lock(mutex_);
        return contexts_;
    }

    void OnDownloadSessionStarted(void* context) override { add(context, "started", false); }
    // result must not be null; its url, kind and result fields make up the line.
    void OnDownloadSessionCompleted(void* context, const UpdateSessionResult* result) override {
        add(context,
            "completed " + result->url + " " + std::to_string(result->kind) + " " +
                std::to_string(result->result),
            true);
    }
    void OnDownloadSessionError(void* context, std::uint32_t error) override {
        add(context, "error " + std::to_string(error), true);
    }
    void OnDownloadSessionSize(void* context, const std::string& url, std::uint64_t cbTotal) override {
        add(context, "size " + url + " " + std::to_string(cbTotal), false);
    }
    void OnDownloadSessionProgress(void* context, const std::string& url, std::uint64_t cbReceived) override {
        add(context, "progress " + url + " " + std::to_string(cbReceived), false);
    }

private:
    // The line is stored before onEnd runs, and the lock is dropped while onEnd runs, so the
    // callback can call lines() or contexts() without deadlock. ended_ is set only after onEnd
    // returns, so waitForEnd wakes after the callback's work is done.
    void add(void* context, std::string line, bool end) {
        {
            std::lock_guard lock(mutex_);
            contexts_.push_back(context);
            lines_.push_back(std::move(line));
        }
        if (end && onEnd)
            onEnd();
        std::lock_guard lock(mutex_);
        ended_ = ended_ || end;
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::vector<void*> contexts_;
    // Stays true once set; later reports do not reset it.
    bool ended_ = false;
};

} // namespace test_support
