#pragma once

// Helpers for tests of the message queues: a thread that runs a message loop, a bounded wait for the
// calling thread's next message, a clock that tests move by hand, and a log that one thread fills and
// another waits on.

#include "port/clock.h"
#include "port/message_queue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace test_support {

constexpr std::chrono::seconds kEventWait{10};

// A thread with its own message queue that dispatches messages until WM_QUIT. `setup` runs on the thread
// before its loop; the queue exists before the thread starts, so posts to id() never fail meanwhile.
class LoopThread {
public:
    explicit LoopThread(std::function<void()> setup = {})
        : id_(port::createThreadQueue()), thread_([this, setup = std::move(setup)] {
              port::adoptThreadQueue(id_);
              if (setup) {
                  setup();
              }
              port::Message message;
              while (port::getMessage(message)) {
                  port::dispatchMessage(message);
              }
          }) {}
    ~LoopThread() { stop(); }
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    port::ThreadId id() const { return id_; }

    // Ends the loop and waits for the thread.
    void stop() {
        if (thread_.joinable()) {
            port::postThreadMessage(id_, port::WM_QUIT, 0, 0);
            thread_.join();
        }
    }

private:
    const port::ThreadId id_;
    std::thread thread_;
};

// The message a bounded wait answers when nothing came in time.
constexpr std::uint32_t kTimedOutMessage = port::WM_USER + 0x7000;

// The calling thread's next message, or kTimedOutMessage after `limit`.
inline port::Message nextMessage(std::chrono::milliseconds limit = kEventWait) {
    static std::atomic<std::uintptr_t> lastWait{0};
    const std::uintptr_t wait = ++lastWait;
    const port::ThreadId self = port::currentThreadId();
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!answered.wait_for(lock, limit, [&] { return done; })) {
            port::postThreadMessage(self, kTimedOutMessage, wait, 0);
        }
    });
    port::Message message;
    // A time-out left over from an earlier wait is skipped.
    while (port::getMessage(message) && message.message == kTimedOutMessage && message.wParam != wait) {
    }
    {
        std::lock_guard guard(mutex);
        done = true;
    }
    answered.notify_all();
    watchdog.join();
    return message;
}

// A monotonic and wall clock that moves only when told to.
class ManualClock : public port::ClockSource {
public:
    ManualClock() { port::setClockSourceForTesting(this); }
    ~ManualClock() override { port::setClockSourceForTesting(nullptr); }
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    port::WallClock::time_point wallNow() override { return port::WallClock::time_point{} + offset_.load(); }
    port::MonotonicClock::time_point monotonicNow() override {
        return port::MonotonicClock::time_point{} + offset_.load();
    }
    void advance(std::chrono::milliseconds by) { offset_ = offset_.load() + by; }

private:
    std::atomic<std::chrono::milliseconds> offset_{std::chrono::hours{1}};
};

// Values recorded on one thread and awaited on another.
template <typename Value> class Log {
public:
    void add(Value value) {
        {
            std::lock_guard guard(mutex_);
            values_.push_back(std::move(value));
        }
        changed_.notify_all();
    }

    // Waits until the log holds at least `count` values; false after `limit`.
    bool waitForCount(std::size_t count, std::chrono::milliseconds limit = kEventWait) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return values_.size() >= count; });
    }

    std::vector<Value> values() const {
        std::lock_guard guard(mutex_);
        return values_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Value> values_;
};

} // namespace test_support
