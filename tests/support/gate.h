#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace test_support {

// Holds every thread that passes it until the test opens it, and counts those that came, so that a test
// can act while the code under test waits at a step of its choosing. Once open it stays open.
class Gate {
public:
    // Waits here until the gate is open.
    void Pass() {
        std::unique_lock lock(mutex_);
        ++callers_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    // True once `count` threads have come to the gate (waiting or let through); false when fewer came
    // within `within`.
    bool WaitForCallers(int count, std::chrono::milliseconds within) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, within, [&] { return callers_ >= count; });
    }
    int Callers() {
        std::lock_guard lock(mutex_);
        return callers_;
    }
    void Open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int callers_ = 0;
    bool open_ = false;
};

} // namespace test_support
