/*
 * Registers a message target whose callback, Record, keeps the distinct codes of WM_HIVEMESH_EVENT
 * posts in a set. Wait blocks on a condition variable until the awaited or the failure code is in
 * that set.
 */
#include "bench/job_events.h"

#include "hivemesh/engine/hivemesh.h"

#include <cstdio>

JobEvents::JobEvents()
    : handle_(port::registerTarget([this](std::uint32_t message, std::uintptr_t wParam, std::intptr_t) {
          Record(message, wParam);
      })) {}

JobEvents::~JobEvents() {
    port::unregisterTarget(handle_);
}

void JobEvents::Record(std::uint32_t message, std::uintptr_t event) {
    if (message != WM_HIVEMESH_EVENT) {
        return;
    }
    {
        std::lock_guard guard(mutex_);
        // A code already seen returns without notifying, so repeated progress events wake no
        // waiter.
        if (!seen_.insert(static_cast<std::uint32_t>(event)).second) {
            return;
        }
    }
    arrived_.notify_all();
}

bool JobEvents::Wait(std::uint32_t awaited, std::uint32_t failure, const char* what,
                     std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    const bool ended =
        arrived_.wait_for(lock, bound, [&] { return seen_.contains(awaited) || seen_.contains(failure); });
    if (!ended) {
        // The bound is printed in whole seconds, so 1500 ms shows as 1 s.
        std::fprintf(stderr, "library: no %s within %lld s\n", what,
                     static_cast<long long>(bound.count() / 1000));
        return false;
    }
    if (seen_.contains(failure)) {
        std::fprintf(stderr, "library: event %u came instead of the %s\n", failure, what);
        return false;
    }
    return true;
}
