#pragma once

#include <chrono>
#include <cstdint>

namespace http_server {

// A cap on the bytes one connection sends, over its whole life: a bucket that fills at the rate from the
// moment the connection was accepted, starts empty (no burst at the start, nor at the start of each answer)
// and holds at most a fiftieth of a second's worth (at least 1 KiB), so that a connection that waited
// cannot send more than that at once either. The connection's own thread asks and spends it.
class RateCap {
public:
    using Clock = std::chrono::steady_clock;

    RateCap(std::uint64_t bytesPerSecond, Clock::time_point start);

    // The bytes that may go out now (0 while the bucket is empty); never more than the bucket holds.
    std::uint64_t allowance(Clock::time_point now);
    // Takes `bytes` (at most the last allowance) out of the bucket.
    void spend(std::uint64_t bytes);
    // How long from `now` until the bucket holds `bytes` (at most its depth) again.
    std::chrono::microseconds waitFor(std::uint64_t bytes, Clock::time_point now);
    std::uint64_t depth() const { return depth_; }

private:
    void fill(Clock::time_point now);

    std::uint64_t rate_;
    std::uint64_t depth_;
    double tokens_ = 0;
    Clock::time_point filled_;
};

} // namespace http_server
