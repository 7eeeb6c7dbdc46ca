#pragma once

#include "bench/relayed_connection.h"

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// A link with latency in front of a loopback server (tc netem is not available here): listens on
// 127.0.0.1 and a free port and relays each connection to the server's port on 127.0.0.1, each direction
// delayed and each new connection paying its handshake and its slow start (RelayedConnection). One thread
// accepts; each connection has four threads of its own. The destructor stops accepting, ends every
// connection and joins every thread.
class LatencyRelay {
public:
    // Aborts when it cannot listen.
    LatencyRelay(std::uint16_t serverPort, const LinkModel& model);
    ~LatencyRelay();
    LatencyRelay(const LatencyRelay&) = delete;
    LatencyRelay& operator=(const LatencyRelay&) = delete;

    // "http://127.0.0.1:<the relay's port>" followed by `path` (starting with '/').
    std::string url(const std::string& path) const;

private:
    void acceptLoop();
    // A connection to the server; -1 when it cannot be made.
    int connectToServer() const;

    const std::uint16_t serverPort_;
    const LinkModel model_;
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    bool stopping_ = false;
    std::list<std::unique_ptr<RelayedConnection>> connections_;
    std::thread acceptThread_;
};
