#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

// The congestion window of one direction of a TCP connection as the latency relay models it: a new
// connection may have 10 segments of 1460 bytes in flight; each byte acknowledged widens the window by a
// byte (slow start: the window doubles each round trip), up to `cap` (the receiver's window, which a
// loopback link would otherwise never reach). A direction that sent nothing for longer than the kernel's
// shortest retransmission time-out (200 ms) starts from the first window again, as Linux does after an
// idle time. No loss, so the window never leaves slow start below the cap.
class CongestionWindow {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::uint64_t kSegment = 1460;
    static constexpr std::uint64_t kInitial = 10 * kSegment;
    static constexpr std::chrono::milliseconds kIdleRestart{200};

    // `cap` below the first window is taken as the first window.
    explicit CongestionWindow(std::uint64_t cap);

    // Takes in the acknowledgements due by `now`; the bytes that may enter the link now.
    std::uint64_t room(Clock::time_point now);
    // `bytes` entered the link at `now`.
    void sent(std::uint64_t bytes, Clock::time_point now);
    // `bytes` reached the other end; their acknowledgement comes back at `at`.
    void acknowledgeAt(std::uint64_t bytes, Clock::time_point at);
    // When the next acknowledgement comes back, if one is on its way.
    std::optional<Clock::time_point> nextAcknowledgement() const;
    std::uint64_t window() const { return window_; }

private:
    std::uint64_t cap_;
    std::uint64_t window_ = kInitial;
    std::uint64_t inFlight_ = 0;
    std::deque<std::pair<Clock::time_point, std::uint64_t>> acknowledgements_; // in order of their time
    std::optional<Clock::time_point> lastSent_;
};
