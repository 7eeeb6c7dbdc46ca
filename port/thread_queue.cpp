/*
 * Keeps a process-wide registry from each ThreadId to its ThreadQueue, which is a mutex-guarded
 * FIFO of messages plus an eventfd that its owner waits on. A thread gets its queue in one of two
 * ways: lazily through currentThreadQueue, or by adopting one made earlier by createThreadQueue.
 * The thread_local binding then holds that queue, and its destructor at thread exit erases the
 * registry entry and forgets the thread's windows, timers and socket registrations. A post from
 * another thread writes the eventfd, and the owner reads it after its wait to clear it.
 */
#include "port/thread_queue.h"

#include "port/process_lifetime.h"
#include "port/queue_hooks.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>
#include <unordered_map>

namespace port {

namespace {

struct QueueSlot {
    std::shared_ptr<ThreadQueue> queue;
    bool adopted = false; // a thread owns it (queues from createThreadQueue wait for their thread)
};

struct QueueRegistry {
    Mutex mutex;
    std::unordered_map<ThreadId, QueueSlot> queues GUARDED_BY(mutex);
    // Ids start at 1, so 0 stays free as currentThreadIdIfAny's answer for a thread without a
    // queue.
    ThreadId nextId GUARDED_BY(mutex) = 1;
};

QueueRegistry& registry() {
    static port::ProcessLifetime<QueueRegistry> instance;
    return *instance;
}

std::shared_ptr<ThreadQueue> makeQueue(bool adopted) {
    QueueRegistry& queues = registry();
    MutexLock guard(queues.mutex);
    const ThreadId id = queues.nextId++;
    auto queue = std::make_shared<ThreadQueue>(id);
    queues.queues.emplace(id, QueueSlot{queue, adopted});
    return queue;
}

// Ends a queue: posts to it fail from now on, and what belonged to its thread goes with it.
void closeQueue(ThreadId id) {
    {
        QueueRegistry& queues = registry();
        MutexLock guard(queues.mutex);
        queues.queues.erase(id);
    }
    // The registry lock is released above, so these forget calls never run while this mutex is
    // held.
    forgetWindowsOf(id);
    forgetTimersOf(id);
    forgetSocketRegistrationsOf(id);
}

// The calling thread's queue; closing it when the thread ends.
class ThreadBinding {
public:
    ThreadBinding() = default;
    ThreadBinding(const ThreadBinding&) = delete;
    ThreadBinding& operator=(const ThreadBinding&) = delete;
    ~ThreadBinding() {
        if (queue) {
            closeQueue(queue->id());
        }
    }

    std::shared_ptr<ThreadQueue> queue;
};

thread_local ThreadBinding t_binding;

} // namespace

ThreadQueue::ThreadQueue(ThreadId id) : id_(id), wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

ThreadQueue::~ThreadQueue() {
    if (wakeFd_ >= 0) {
        close(wakeFd_);
    }
}

void ThreadQueue::post(const Message& message) {
    {
        MutexLock guard(mutex_);
        messages_.push_back(message);
    }
    // A post from the owner itself skips the wake, since the owner is running, not waiting; any
    // other poster writes the eventfd, including a thread with no queue, whose id 0 never matches.
    if (currentThreadIdIfAny() != id_) {
        wake();
    }
}

bool ThreadQueue::take(Message& message) {
    MutexLock guard(mutex_);
    if (messages_.empty()) {
        return false;
    }
    message = messages_.front();
    messages_.pop_front();
    return true;
}

void ThreadQueue::removeIf(const std::function<bool(const Message&)>& matches) {
    MutexLock guard(mutex_);
    std::erase_if(messages_, matches);
}

void ThreadQueue::wake() {
    const std::uint64_t one = 1;
    // A full counter already means "wake up"; nothing else can fail on a valid eventfd.
    [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
}

void ThreadQueue::clearWake() {
    std::uint64_t count = 0;
    // Without EFD_SEMAPHORE a read returns the whole counter and resets it to zero, so one read
    // consumes every wake-up so far; when the counter is already zero the nonblocking read fails
    // and there is nothing to clear.
    [[maybe_unused]] const ssize_t read_ = read(wakeFd_, &count, sizeof count);
}

std::shared_ptr<ThreadQueue> findThreadQueue(ThreadId thread) {
    QueueRegistry& queues = registry();
    MutexLock guard(queues.mutex);
    const auto found = queues.queues.find(thread);
    return found == queues.queues.end() ? nullptr : found->second.queue;
}

ThreadQueue& currentThreadQueue() {
    if (!t_binding.queue) {
        t_binding.queue = makeQueue(true);
    }
    return *t_binding.queue;
}

ThreadId currentThreadIdIfAny() {
    return t_binding.queue ? t_binding.queue->id() : 0;
}

ThreadId createThreadQueue() {
    return makeQueue(false)->id();
}

bool adoptThreadQueue(ThreadId thread) {
    if (t_binding.queue) {
        return false;
    }
    QueueRegistry& queues = registry();
    MutexLock guard(queues.mutex);
    const auto found = queues.queues.find(thread);
    // A queue already bound to a thread cannot be bound again, and neither can one that
    // currentThreadQueue made, because it was marked adopted from the start.
    if (found == queues.queues.end() || found->second.adopted) {
        return false;
    }
    found->second.adopted = true;
    t_binding.queue = found->second.queue;
    return true;
}

void discardThreadQueue(ThreadId thread) {
    QueueRegistry& queues = registry();
    MutexLock guard(queues.mutex);
    const auto found = queues.queues.find(thread);
    // An adopted queue stays until its thread ends; only one that no thread took is dropped here.
    if (found != queues.queues.end() && !found->second.adopted) {
        queues.queues.erase(found);
    }
}

} // namespace port
