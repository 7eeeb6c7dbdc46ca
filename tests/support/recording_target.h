#pragma once

#include "port/window.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace test_support {

// One message posted to a RecordingTarget.
struct RecordedPost {
    std::uint32_t message;
    std::uintptr_t wParam;
    std::intptr_t lParam;

    bool operator==(const RecordedPost&) const = default;
};

// A message target that records every post it receives, from any thread, so that tests can wait for the
// library's WM_HIVEMESH_EVENT posts and check their order and arguments. Registered for its whole life.
class RecordingTarget {
public:
    static constexpr std::chrono::milliseconds kDefaultWait{10000};

    RecordingTarget();
    ~RecordingTarget();
    RecordingTarget(const RecordingTarget&) = delete;
    RecordingTarget& operator=(const RecordingTarget&) = delete;

    port::WindowHandle handle() const { return handle_; }

    // Waits until `occurrences` WM_HIVEMESH_EVENT posts with wParam `event` have arrived; false when they
    // did not arrive within `within`.
    bool waitForEvent(std::uint32_t event, std::chrono::milliseconds within = kDefaultWait,
                      std::size_t occurrences = 1);
    // Waits until at least `count` WM_HIVEMESH_EVENT posts have arrived, whatever their codes.
    bool waitForEventCount(std::size_t count, std::chrono::milliseconds within = kDefaultWait);

    // Every post, WM_HIVEMESH_EVENT or not, in order of arrival.
    std::vector<RecordedPost> posts() const;
    // The event codes (wParam) of the WM_HIVEMESH_EVENT posts, in order of arrival.
    std::vector<std::uint32_t> eventCodes() const;

private:
    void record(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
    std::vector<std::uint32_t> eventCodesLocked() const;

    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<RecordedPost> posts_;
    port::WindowHandle handle_ = 0;
};

} // namespace test_support
