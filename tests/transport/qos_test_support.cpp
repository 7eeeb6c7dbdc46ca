/*
 * Implements the loopback pair and the step wait that the socket manager tests share. The
 * constructor binds a listener on loopback, connects `local` to it, accepts into `peer`, then
 * drops the listener; any failure aborts the test process. The peer helpers work on the peer's raw
 * handle through the port socket calls, beside the record API.
 */
#include "tests/transport/qos_test_support.h"

#include "port/socket_error.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace qos_test {

LoopbackPair::LoopbackPair() {
    plfSocket* listener = nullptr;
    if (tzFailed(plf_Socket_Create(&listener, PLF_SOCKET_TCP))) {
        std::abort();
    }
    // Port 0 lets the system pick a free port; the one it chose is read back with socketLocalName
    // before connecting.
    cpAddress any{port::loopbackAddress(), 0};
    port::Ipv4Endpoint bound;
    if (tzFailed(plf_Socket_Bind(listener, any)) || tzFailed(plf_Socket_Listen(listener)) ||
        port::socketLocalName(listener->hSocket, bound) != 0 ||
        tzFailed(plf_Socket_Create(&local, PLF_SOCKET_TCP)) ||
        tzFailed(plf_Socket_Connect(local, cpAddress{bound.address, bound.port})) ||
        tzFailed(plf_Socket_Alloc(&peer))) {
        std::abort();
    }
    cpAddress from;
    if (tzFailed(plf_Socket_Accept(listener, &from, peer))) {
        std::abort();
    }
    // Only the two connected records outlive the constructor.
    plf_Socket_Close(listener);
}

LoopbackPair::~LoopbackPair() {
    plf_Socket_Close(local);
    plf_Socket_Close(peer);
}

bool LoopbackPair::SendFromPeer(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The cast keeps the low byte, so the pattern repeats every 256 bytes; byte 300 is 44.
        bytes[i] = static_cast<std::uint8_t>(i);
    }
    std::size_t done = 0;
    while (done < count) {
        const long sent = port::sendSocket(peer->hSocket, bytes.data() + done, count - done);
        // Partial sends loop on; a zero or error result stops with false.
        if (sent <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

bool LoopbackPair::ReceiveAtPeer(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    std::size_t done = 0;
    while (done < count) {
        const long received = port::receiveSocket(peer->hSocket, bytes.data() + done, count - done);
        if (received <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(received);
    }
    return true;
}

bool LoopbackPair::PeerHasNothingWaiting() {
    // Non-blocking only for the one probe, so it returns at once instead of waiting for data.
    port::setSocketNonBlocking(peer->hSocket, true);
    std::uint8_t byte = 0;
    const long received = port::receiveSocket(peer->hSocket, &byte, 1);
    // A peer close (0) or any other error does not count as nothing waiting.
    const bool nothing = received == port::SOCKET_ERROR && port::lastSocketError() == port::WSAEWOULDBLOCK;
    port::setSocketNonBlocking(peer->hSocket, false);
    return nothing;
}

void LoopbackPair::ResetPeer() {
    plf_Socket_Close(peer);
    // Nulled so the destructor does not close the same record again.
    peer = nullptr;
}

bool WaitForStep(test_support::Log<std::string>& steps, const std::string& step) {
    // Other steps (the per-second ticks) keep coming, so the bound is one deadline for the whole wait.
    const auto deadline = std::chrono::steady_clock::now() + test_support::kEventWait;
    for (;;) {
        const std::vector<std::string> seen = steps.values();
        if (std::find(seen.begin(), seen.end(), step) != seen.end()) {
            return true;
        }
        // Each pass waits for one step more than it saw; false once the deadline passes or no new
        // step comes.
        if (std::chrono::steady_clock::now() >= deadline || !steps.waitForCount(seen.size() + 1)) {
            return false;
        }
    }
}

} // namespace qos_test
