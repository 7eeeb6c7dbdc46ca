#include "tools/http_server/http_server.h"

#include "tools/http_server/http_response.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace http_server {

namespace {

// sendfile raises SIGPIPE when the peer is gone; connection threads block it so that the send just fails.
void blockBrokenPipeSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

} // namespace

Server::Server(Handler handler) : handler_(std::move(handler)) {}

Server::~Server() {
    stop();
}

bool Server::start(const std::string& address, std::uint16_t port, std::string& error) {
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &socketAddress.sin_addr) != 1) {
        error = "not an IPv4 address: " + address;
        return false;
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    const int reuse = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    socklen_t length = sizeof socketAddress;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress) != 0 ||
        ::listen(listenFd_, SOMAXCONN) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&socketAddress), &length) != 0) {
        error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    port_ = ntohs(socketAddress.sin_port);
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return true;
}

void Server::stop() {
    {
        std::lock_guard guard(mutex_);
        if (stopping_) {
            return;
        }
        stopping_ = true;
        if (listenFd_ >= 0) {
            ::shutdown(listenFd_, SHUT_RDWR);
        }
        for (const Worker& worker : workers_) {
            if (worker.fd >= 0) {
                ::shutdown(worker.fd, SHUT_RDWR);
            }
        }
    }
    if (acceptThread_.joinable()) {
        acceptThread_.join();
    }
    // No worker is added once the accept thread has ended.
    for (Worker& worker : workers_) {
        worker.thread.join();
    }
    workers_.clear();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
    }
}

void Server::acceptLoop() {
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard guard(mutex_);
        if (stopping_) {
            if (fd >= 0) {
                ::close(fd);
            }
            return;
        }
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return;
        }
        // Each write goes out at once: on a connection that stays open, Nagle's algorithm would hold an
        // answer's last small segment until the client acknowledged the one before, which a client delays
        // (40 ms an answer; a closing connection flushed it).
        const int noDelay = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        reapFinishedLocked();
        Worker& worker = workers_.emplace_back();
        worker.fd = fd;
        worker.serial = ++connectionsAccepted_;
        worker.thread = std::thread([this, &worker] { serve(worker); });
    }
}

void Server::reapFinishedLocked() {
    std::erase_if(workers_, [](Worker& worker) {
        if (!worker.done) {
            return false;
        }
        worker.thread.join();
        return true;
    });
}

Connection Server::connectionOf(const Worker& worker, ssl_st* tls) const {
    std::optional<RateCap> rateCap;
    if (bytesPerSecond_) {
        rateCap.emplace(*bytesPerSecond_, RateCap::Clock::now());
    }
    return Connection(worker.fd, tls, worker.serial, idleTimeout_, std::move(rateCap));
}

void Server::serve(Worker& worker) {
    blockBrokenPipeSignal();
    if (tls_) {
        answerOverTls(worker);
    } else {
        Connection connection = connectionOf(worker, nullptr);
        answer(connection);
    }
    // Closed under the lock, so that stop() never shuts down a descriptor number that was reused meanwhile.
    std::lock_guard guard(mutex_);
    ::close(worker.fd);
    worker.fd = -1;
    worker.done = true;
}

void Server::answerOverTls(const Worker& worker) {
    SSL* session = SSL_new(tls_->get());
    if (session == nullptr) {
        return;
    }
    if (SSL_set_fd(session, worker.fd) == 1 && SSL_accept(session) == 1) {
        Connection connection = connectionOf(worker, session);
        answer(connection);
        SSL_shutdown(session); // close_notify, without waiting for the client's
    }
    SSL_free(session);
    ERR_clear_error();
}

void Server::answer(Connection& connection) {
    std::string head;
    do {
        const Connection::HeadResult result = connection.readHead(head);
        if (result == Connection::HeadResult::Closed) {
            return;
        }
        // Counted before the answer, so that a client that has its answer finds it counted.
        ++requestsAnswered_;
        if (result == Connection::HeadResult::TooLarge) {
            // The rest of the head is not read, so nothing after it can be told apart.
            connection.closeAfterAnswer();
            sendResponse(connection, textResponse(431, "Request head too large\n"), false);
            return;
        }
        answerRequest(head, connection);
    } while (connection.keepsAlive());
}

void Server::answerRequest(const std::string& head, Connection& connection) {
    const std::optional<RequestHead> request = parseRequestHead(head);
    if (!request) {
        connection.closeAfterAnswer();
        sendResponse(connection, textResponse(400, "Malformed request\n"), false);
        return;
    }
    connection.setKeepAlive(keepsConnectionOpen(*request));
    if (request->method != "GET" && request->method != "HEAD") {
        Response refused = textResponse(405, "Only GET and HEAD\n");
        refused.setHeader("Allow", "GET, HEAD");
        sendResponse(connection, refused, false);
        return;
    }
    const std::uint64_t sentBefore = connection.bytesSent();
    handler_(*request, connection);
    if (connection.bytesSent() == sentBefore) {
        connection.closeAfterAnswer(); // the client would wait for an answer that never comes
    }
}

} // namespace http_server
