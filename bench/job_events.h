#pragma once

#include "port/window.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

// The library's events as a benchmark run waits for them: a message target of its own that keeps only
// which event codes have arrived, not every post, so that the thousands of file and progress events of a
// many-files job cost the posting thread a lock and a set insert, and the waiting thread no rescan.
// Threads: posts arrive on the library's threads; Wait runs on the benchmark's thread.
class JobEvents {
public:
    JobEvents();
    ~JobEvents();
    JobEvents(const JobEvents&) = delete;
    JobEvents& operator=(const JobEvents&) = delete;

    port::WindowHandle handle() const { return handle_; }

    // Waits for event `awaited`: true once it has arrived; false when `failure` has arrived (checked
    // first) or `bound` passes, with the reason, naming `what`, on stderr.
    bool Wait(std::uint32_t awaited, std::uint32_t failure, const char* what,
              std::chrono::milliseconds bound);

private:
    void Record(std::uint32_t message, std::uintptr_t event);

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::set<std::uint32_t> seen_; // guarded by mutex_
    port::WindowHandle handle_ = 0;
};
