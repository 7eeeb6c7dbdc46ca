/*
 * A token bucket: fill adds rate_ tokens per second of elapsed time up to depth_, allowance
 * reports the whole tokens, spend subtracts bytes sent, and waitFor computes how long until enough
 * tokens have built up.
 */
#include "tools/http_server/http_rate_cap.h"

#include <algorithm>
#include <cmath>

namespace http_server {

// The rate is at least 1, and the depth is a fiftieth of a second's bytes but at least 1024:
// 1,000,000 B/s gives 20,000, and 10,000 B/s gives 1024.
RateCap::RateCap(std::uint64_t bytesPerSecond, Clock::time_point start)
    : rate_(std::max<std::uint64_t>(bytesPerSecond, 1)), depth_(std::max<std::uint64_t>(rate_ / 50, 1024)),
      filled_(start) {}

void RateCap::fill(Clock::time_point now) {
    // A clock that has not moved on, or reads earlier, adds no tokens.
    if (now <= filled_) {
        return;
    }
    const double seconds = std::chrono::duration<double>(now - filled_).count();
    tokens_ = std::min(static_cast<double>(depth_), tokens_ + seconds * static_cast<double>(rate_));
    filled_ = now;
}

std::uint64_t RateCap::allowance(Clock::time_point now) {
    fill(now);
    // The fraction is dropped, so 1023.7 tokens allow 1023 bytes.
    return static_cast<std::uint64_t>(tokens_);
}

void RateCap::spend(std::uint64_t bytes) {
    tokens_ -= static_cast<double>(bytes);
}

std::chrono::microseconds RateCap::waitFor(std::uint64_t bytes, Clock::time_point now) {
    fill(now);
    // The request is capped at the depth so the wait stays finite: with rate 10,000, depth 1024,
    // 24 tokens and 5000 bytes, 1000 are missing, giving 100,000 µs.
    const double missing = static_cast<double>(std::min(bytes, depth_)) - tokens_;
    if (missing <= 0) {
        return std::chrono::microseconds(0);
    }
    return std::chrono::microseconds(
        static_cast<std::int64_t>(std::ceil(missing * 1e6 / static_cast<double>(rate_))));
}

} // namespace http_server
