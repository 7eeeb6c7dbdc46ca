#pragma once

#include "port/message_queue.h"
#include "port/mutex.h"

#include <deque>
#include <functional>
#include <memory>

// The message queue object behind a ThreadId and the registry of live queues. Internal to port/: the
// windows, timers and socket notifications post into queues through it.

namespace port {

class ThreadQueue {
public:
    explicit ThreadQueue(ThreadId id);
    ~ThreadQueue();
    ThreadQueue(const ThreadQueue&) = delete;
    ThreadQueue& operator=(const ThreadQueue&) = delete;

    ThreadId id() const { return id_; }

    // Appends a message and wakes the owning thread when another thread posts.
    void post(const Message& message);
    // Takes the oldest message; false when the FIFO is empty.
    bool take(Message& message);
    // Drops every queued message that `matches`.
    void removeIf(const std::function<bool(const Message&)>& matches);

    // The descriptor that becomes readable when the owner should look at its queue again.
    int wakeDescriptor() const { return wakeFd_; }
    // Makes the owner's wait return (harmless when it is not waiting).
    void wake();
    // Consumes pending wake-ups; called by the owner after its wait.
    void clearWake();

private:
    const ThreadId id_;
    const int wakeFd_;
    Mutex mutex_;
    std::deque<Message> messages_ GUARDED_BY(mutex_);
};

// The live queue with that id, or null once its thread has ended.
std::shared_ptr<ThreadQueue> findThreadQueue(ThreadId thread);

// The calling thread's queue, made on first use; it is closed when the thread ends.
ThreadQueue& currentThreadQueue();

// The calling thread's queue id, or 0 when it has none (does not make one).
ThreadId currentThreadIdIfAny();

} // namespace port
