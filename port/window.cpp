/*
 * Keeps a process-wide registry that maps handles either to a queue window (its owner thread and
 * procedure) or to a foreign target (its post function). createWindow and registerTarget add
 * entries under new handles. postMessage either queues to the owner thread while holding the
 * registry lock, or calls the target after releasing it. A foreign target counts its running calls
 * so that unregisterTarget can wait for them to finish. The queue side reads entries through
 * queueWindowProcedure and queueWindowOwner and drops a thread's windows through forgetWindowsOf.
 */
#include "port/window.h"

#include "port/mutex.h"
#include "port/process_lifetime.h"
#include "port/queue_hooks.h"

#include <condition_variable>
#include <memory>
#include <unordered_map>

namespace port {

namespace {

// A foreign target counts the calls of its post function that are running, so that unregistering can
// wait for them.
struct ForeignTarget {
    explicit ForeignTarget(PostFunction function) : onPost(std::move(function)) {}

    const PostFunction onPost;
    Mutex mutex;
    std::condition_variable idle;
    // The number of onPost calls in progress; unregisterTarget waits for it to reach 0.
    int callsRunning GUARDED_BY(mutex) = 0;
    // Set by unregisterTarget; after it is set, callTarget starts no new call.
    bool ended GUARDED_BY(mutex) = false;
};

struct WindowEntry {
    ThreadId owner = 0; // the thread of a queue window; 0 for a foreign target
    // Shared so that a dispatch holding the procedure keeps it alive even if the entry is erased
    // meanwhile.
    std::shared_ptr<const WindowProcedure> procedure;
    std::shared_ptr<ForeignTarget> target;
};

struct WindowRegistry {
    Mutex mutex;
    std::unordered_map<WindowHandle, WindowEntry> windows GUARDED_BY(mutex);
    // Starts at 1 so the first handle is never 0 (no window); each add takes the next number.
    WindowHandle nextHandle GUARDED_BY(mutex) = 1;

    WindowHandle add(WindowEntry entry) {
        MutexLock guard(mutex);
        const WindowHandle handle = nextHandle++;
        windows.emplace(handle, std::move(entry));
        return handle;
    }
};

WindowRegistry& registry() {
    static port::ProcessLifetime<WindowRegistry> instance;
    return *instance;
}

// The count is raised under the target's mutex after checking ended, so unregisterTarget either
// stops this call or sees it counted and waits. onPost itself runs without the mutex, so posts
// from several threads run at once.
bool callTarget(ForeignTarget& target, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    {
        MutexLock guard(target.mutex);
        if (target.ended) {
            return false;
        }
        ++target.callsRunning;
    }
    target.onPost(message, wParam, lParam);
    {
        MutexLock guard(target.mutex);
        --target.callsRunning;
    }
    // Wakes unregisterTarget to check the count again.
    target.idle.notify_all();
    return true;
}

} // namespace

WindowHandle createWindow(WindowProcedure procedure) {
    const ThreadId owner = currentThreadQueue().id();
    return registry().add(
        WindowEntry{owner, std::make_shared<const WindowProcedure>(std::move(procedure)), {}});
}

bool destroyWindow(WindowHandle window) {
    WindowRegistry& windows = registry();
    MutexLock guard(windows.mutex);
    const auto found = windows.windows.find(window);
    // Owner 0 excludes foreign targets, which only unregisterTarget removes.
    if (found == windows.windows.end() || found->second.owner == 0 ||
        found->second.owner != currentThreadIdIfAny()) {
        return false;
    }
    const ThreadId owner = found->second.owner;
    windows.windows.erase(found);
    // The entry is already gone under the registry lock, so no new post can queue for this window;
    // only the messages already queued are dropped.
    if (const std::shared_ptr<ThreadQueue> queue = findThreadQueue(owner)) {
        queue->removeIf([window](const Message& message) { return message.window == window; });
    }
    return true;
}

bool isWindow(WindowHandle window) {
    WindowRegistry& windows = registry();
    MutexLock guard(windows.mutex);
    return windows.windows.contains(window);
}

bool postMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    std::shared_ptr<ForeignTarget> target;
    {
        WindowRegistry& windows = registry();
        MutexLock guard(windows.mutex);
        const auto found = windows.windows.find(window);
        if (found == windows.windows.end()) {
            return false;
        }
        if (!found->second.target) {
            // Posting under the registry's lock keeps the message from slipping in behind destroyWindow.
            const std::shared_ptr<ThreadQueue> queue = findThreadQueue(found->second.owner);
            if (!queue) {
                return false;
            }
            queue->post(Message{window, message, wParam, lParam});
            return true;
        }
        // Copying the shared_ptr keeps the target alive after the lock is released. If it is
        // unregistered meanwhile, callTarget sees ended.
        target = found->second.target;
    }
    // Called outside the registry lock, so onPost runs without holding it.
    return callTarget(*target, message, wParam, lParam);
}

WindowHandle registerTarget(PostFunction onPost) {
    return registry().add(WindowEntry{0, {}, std::make_shared<ForeignTarget>(std::move(onPost))});
}

void unregisterTarget(WindowHandle target) {
    std::shared_ptr<ForeignTarget> ending;
    {
        WindowRegistry& windows = registry();
        MutexLock guard(windows.mutex);
        const auto found = windows.windows.find(target);
        if (found == windows.windows.end() || !found->second.target) {
            return;
        }
        // Erasing first means no later post finds the target. Posts that already copied the
        // pointer are either refused by ended or counted in callsRunning.
        ending = found->second.target;
        windows.windows.erase(found);
    }
    MutexLock lock(ending->mutex);
    ending->ended = true;
    while (ending->callsRunning != 0) {
        lock.wait(ending->idle);
    }
}

std::shared_ptr<const WindowProcedure> queueWindowProcedure(WindowHandle window, ThreadId owner) {
    WindowRegistry& windows = registry();
    MutexLock guard(windows.mutex);
    const auto found = windows.windows.find(window);
    // The owner must match exactly, so a dispatch on another thread gets null.
    if (found == windows.windows.end() || found->second.owner == 0 || found->second.owner != owner) {
        return nullptr;
    }
    return found->second.procedure;
}

ThreadId queueWindowOwner(WindowHandle window) {
    WindowRegistry& windows = registry();
    MutexLock guard(windows.mutex);
    const auto found = windows.windows.find(window);
    // Answers 0 both for an unknown handle and for a foreign target.
    return found == windows.windows.end() ? 0 : found->second.owner;
}

void forgetWindowsOf(ThreadId owner) {
    WindowRegistry& windows = registry();
    MutexLock guard(windows.mutex);
    std::erase_if(windows.windows, [owner](const auto& entry) { return entry.second.owner == owner; });
}

} // namespace port
