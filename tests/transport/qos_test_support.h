#pragma once

// Fixtures of the socket manager tests: a connected loopback pair of socket records, and a connection
// that records what the socket manager asks of it.

#include "hivemesh/transport/kernel/tz_object.h"
#include "hivemesh/transport/platform/cp_qos_context_events.h"
#include "hivemesh/transport/platform/plf_socket.h"
#include "port/socket.h"
#include "tests/port/message_loop_support.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qos_test {

// Two connected TCP records on 127.0.0.1. `local` is the end the code under test drives (blocking until a
// test makes it non-blocking); the test plays the peer on `peer`.
class LoopbackPair {
public:
    LoopbackPair();
    ~LoopbackPair();
    LoopbackPair(const LoopbackPair&) = delete;
    LoopbackPair& operator=(const LoopbackPair&) = delete;

    plfSocket* local = nullptr;
    plfSocket* peer = nullptr;

    // Sends `count` bytes of a counting pattern from the peer; false when not all went out.
    bool SendFromPeer(std::size_t count);
    // Receives exactly `count` bytes at the peer (waiting for them); false when the connection ended first.
    bool ReceiveAtPeer(std::size_t count);
    // Whether no byte waits at the peer right now.
    bool PeerHasNothingWaiting();
    // Ends the peer's side with a reset.
    void ResetPeer();
};

// Waits until `steps` holds `step`; false when it did not come within the tests' bound.
bool WaitForStep(test_support::Log<std::string>& steps, const std::string& step);

// A connection that records each step by name ("read", "write", "connect", "peer-close",
// "connect-failed", "host-unreachable", "tick", "deferred") in `steps`, which the test may share between
// several connections. `onStep`, when set, runs inside each step after it was recorded.
class RecordingContext final : public tzCObject<cpIQoSContextEvents> {
public:
    RecordingContext(std::string name, test_support::Log<std::string>& steps, bool* destroyed = nullptr)
        : m_name(std::move(name)), m_steps(steps), m_destroyed(destroyed) {}
    ~RecordingContext() override {
        if (m_destroyed != nullptr) {
            *m_destroyed = true;
        }
    }

    void OnReadable() override { Record("read"); }
    void OnWritable() override { Record("write"); }
    void OnConnect() override { Record("connect"); }
    void OnPeerClose() override { Record("peer-close"); }
    void OnConnectFailed() override { Record("connect-failed"); }
    void OnHostUnreachable() override { Record("host-unreachable"); }
    void OnSecondTick() override { Record("tick"); }
    void OnDeferredEvent(plfSocket* record) override {
        lastDeferredRecord = record;
        Record("deferred");
    }

    std::function<void(const std::string& step)> onStep;
    plfSocket* lastDeferredRecord = nullptr;

private:
    void Record(const std::string& step) {
        m_steps.add(m_name + ":" + step);
        if (onStep) {
            onStep(step);
        }
    }

    std::string m_name;
    test_support::Log<std::string>& m_steps;
    bool* m_destroyed;
};

} // namespace qos_test
