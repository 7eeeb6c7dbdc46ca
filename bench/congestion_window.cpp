/*
 * Models one direction's slow-start window. Bytes are recorded with sent, and their return time is
 * queued with acknowledgeAt. Each room call first credits the acknowledgements whose time has come
 * and then gives the free space.
 */
#include "bench/congestion_window.h"

#include <algorithm>

CongestionWindow::CongestionWindow(std::uint64_t cap) : cap_(std::max(cap, kInitial)) {}

std::uint64_t CongestionWindow::room(Clock::time_point now) {
    // Each due acknowledgement frees its bytes and widens the window by the same amount, held to
    // the cap. The min guards inFlight_ against going below zero.
    while (!acknowledgements_.empty() && acknowledgements_.front().first <= now) {
        const std::uint64_t bytes = acknowledgements_.front().second;
        acknowledgements_.pop_front();
        inFlight_ -= std::min(bytes, inFlight_);
        window_ = std::min(cap_, window_ + bytes);
    }
    // The restart needs nothing in flight and a last send more than 200 ms old.
    if (inFlight_ == 0 && lastSent_ && now - *lastSent_ > kIdleRestart) {
        window_ = std::min(window_, kInitial);
    }
    // With a window of 14600 and 20000 bytes in flight, room is 0.
    return window_ > inFlight_ ? window_ - inFlight_ : 0;
}

void CongestionWindow::sent(std::uint64_t bytes, Clock::time_point now) {
    inFlight_ += bytes;
    lastSent_ = now;
}

void CongestionWindow::acknowledgeAt(std::uint64_t bytes, Clock::time_point at) {
    // Deliveries are in order and the delay is the same for each, so the times come in order.
    acknowledgements_.emplace_back(at, bytes);
}

std::optional<CongestionWindow::Clock::time_point> CongestionWindow::nextAcknowledgement() const {
    if (acknowledgements_.empty()) {
        return std::nullopt;
    }
    return acknowledgements_.front().first;
}
