/*
 * Binds a listener on a kernel-chosen loopback port and starts one accept thread. Each accepted
 * client is paired with a fresh connection to the server port and handed, with the link model, to
 * a RelayedConnection kept in connections_. The destructor sets stopping_, shuts the listener down
 * to wake accept4, joins the thread, then destroys the connections.
 */
#include "bench/latency_relay.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sockaddr_in LoopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Small writes go out at once: the relay times each chunk itself.
void SendAtOnce(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

} // namespace

LatencyRelay::LatencyRelay(std::uint16_t serverPort, const LinkModel& model)
    : serverPort_(serverPort), model_(model) {
    // Port 0 lets bind pick a free port, which getsockname writes back into address.
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof address;
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, SOMAXCONN) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::fprintf(stderr, "latency relay: cannot listen: %s\n", std::strerror(errno));
        std::abort();
    }
    port_ = ntohs(address.sin_port);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

LatencyRelay::~LatencyRelay() {
    {
        std::lock_guard guard(mutex_);
        // Shutting down under the lock with stopping_ set means the accept loop, which checks
        // stopping_ under the same lock, either sees the flag or fails its next accept4.
        stopping_ = true;
        ::shutdown(listenFd_, SHUT_RDWR);
    }
    acceptThread_.join();
    ::close(listenFd_);
    // Cleared only after the accept thread has joined, so no connection can be added meanwhile.
    connections_.clear(); // each ends its relay and joins its threads
}

std::string LatencyRelay::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int LatencyRelay::connectToServer() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = LoopbackAddress(serverPort_);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        SendAtOnce(fd);
        return fd;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return -1;
}

void LatencyRelay::acceptLoop() {
    for (;;) {
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        // Interrupted or aborted accepts are retried; any other error ends the loop.
        if (client < 0 && (errno == EINTR || errno == ECONNABORTED)) {
            continue;
        }
        std::lock_guard guard(mutex_);
        if (client < 0 || stopping_) {
            if (client >= 0) {
                ::close(client);
            }
            return;
        }
        // Finished connections are freed only when the next client arrives, or at destruction.
        std::erase_if(connections_, [](const std::unique_ptr<RelayedConnection>& connection) {
            return connection->finished();
        });
        const int server = connectToServer();
        // If the server refuses, the client is closed at once and nothing is relayed.
        if (server < 0) {
            ::close(client);
            continue;
        }
        SendAtOnce(client);
        connections_.push_back(std::make_unique<RelayedConnection>(client, server, model_));
    }
}
