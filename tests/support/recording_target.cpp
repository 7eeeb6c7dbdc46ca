/*
 * Implements a message target that records each post from whatever thread delivers it. The
 * constructor registers a callback that appends to `posts_` under `mutex_` and wakes every waiter
 * on `arrived_`. The wait methods scan the whole list again under that mutex each time they wake.
 * The destructor unregisters the handle.
 */
#include "tests/support/recording_target.h"

#include "hivemesh/engine/hivemesh.h"

#include <algorithm>

namespace test_support {

RecordingTarget::RecordingTarget()
    : handle_(port::registerTarget([this](std::uint32_t message, std::uintptr_t wParam,
                                          std::intptr_t lParam) { record(message, wParam, lParam); })) {}

RecordingTarget::~RecordingTarget() {
    port::unregisterTarget(handle_);
}

void RecordingTarget::record(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    {
        std::lock_guard guard(mutex_);
        posts_.push_back(RecordedPost{message, wParam, lParam});
    }
    // Notifies after the lock is released, so a woken waiter can take the mutex at once.
    arrived_.notify_all();
}

// The caller must already hold `mutex_`; the posts are filtered to WM_HIVEMESH_EVENT and kept in
// order of arrival.
std::vector<std::uint32_t> RecordingTarget::eventCodesLocked() const {
    std::vector<std::uint32_t> codes;
    for (const RecordedPost& post : posts_) {
        if (post.message == WM_HIVEMESH_EVENT) {
            codes.push_back(static_cast<std::uint32_t>(post.wParam));
        }
    }
    return codes;
}

bool RecordingTarget::waitForEvent(std::uint32_t event, std::chrono::milliseconds within,
                                   std::size_t occurrences) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before any wait, so events already recorded count. For example,
    // with occurrences 2 and code 5 seen once, it waits for one more 5.
    return arrived_.wait_for(lock, within, [&] {
        const std::vector<std::uint32_t> codes = eventCodesLocked();
        return static_cast<std::size_t>(std::count(codes.begin(), codes.end(), event)) >= occurrences;
    });
}

bool RecordingTarget::waitForEventCount(std::size_t count, std::chrono::milliseconds within) {
    std::unique_lock lock(mutex_);
    // Only WM_HIVEMESH_EVENT posts count toward `count`, whatever their codes; other messages are
    // ignored.
    return arrived_.wait_for(lock, within, [&] { return eventCodesLocked().size() >= count; });
}

std::vector<RecordedPost> RecordingTarget::posts() const {
    std::lock_guard guard(mutex_);
    return posts_;
}

std::vector<std::uint32_t> RecordingTarget::eventCodes() const {
    std::lock_guard guard(mutex_);
    return eventCodesLocked();
}

} // namespace test_support
