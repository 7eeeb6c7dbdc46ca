#pragma once

#include "tools/http_server/http_connection.h"
#include "tools/http_server/http_request.h"
#include "tools/http_server/http_tls.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace http_server {

// Answers one GET or HEAD request on its connection; runs on the connection's own thread. The head it sends
// says whether the connection stays open (Connection::keepsAlive, formatHead); an answer that ends with the
// close clears that first (Connection::closeAfterAnswer). A handler that sends nothing closes the connection.
using Handler = std::function<void(const RequestHead& request, Connection& connection)>;

// An HTTP/1.1 listener with one thread per connection and persistent connections: a connection carries
// requests one after another until the client asks for its close (keepsConnectionOpen), an answer ends
// with it, or the client sends nothing for the idle time. Requests whose head is malformed, too large or not
// GET/HEAD are answered here (400, 431, 405); the first two close the connection, the rest go to the
// handler. stop() (also run by the destructor) closes the listener, shuts every open connection down, so
// that blocked reads, writes and waits return, and joins every thread.
class Server {
public:
    static constexpr std::chrono::milliseconds kDefaultIdleTimeout{15000};

    explicit Server(Handler handler);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Speak HTTPS with this certificate: every connection completes a TLS handshake first (one that fails
    // is closed unanswered). Called before start.
    void useTls(std::shared_ptr<TlsServerContext> tls) { tls_ = std::move(tls); }
    // How long a connection waits for the client's next bytes before it closes (kDefaultIdleTimeout unless
    // set); for the connections accepted from then on.
    void setIdleTimeout(std::chrono::milliseconds idleTimeout) { idleTimeout_ = idleTimeout; }
    // Holds each connection, over its whole life, to `bytesPerSecond` (RateCap: no burst at its start nor
    // at each answer's). Called before start.
    void capEachConnection(std::uint64_t bytesPerSecond) { bytesPerSecond_ = bytesPerSecond; }

    // Binds `address` (an IPv4 literal) and `port` (0 picks a free one), listens and starts accepting.
    // On failure returns false with a message in `error`.
    bool start(const std::string& address, std::uint16_t port, std::string& error);
    std::uint16_t port() const { return port_; }
    void stop();

    // The connections accepted and the requests answered (the server's own refusals included) so far; a
    // request counts once its head is read, before its answer goes out.
    std::uint64_t connectionsAccepted() const { return connectionsAccepted_; }
    std::uint64_t requestsAnswered() const { return requestsAnswered_; }

private:
    struct Worker {
        int fd = -1; // -1 once closed
        std::uint64_t serial = 0;
        std::thread thread;
        bool done = false;
    };

    void acceptLoop();
    void serve(Worker& worker);
    // The TLS handshake of a connection, then its answers; the session is shut down and freed after.
    void answerOverTls(const Worker& worker);
    Connection connectionOf(const Worker& worker, ssl_st* tls) const;
    // The requests of a connection, one after the other, while it stays open.
    void answer(Connection& connection);
    void answerRequest(const std::string& head, Connection& connection);
    void reapFinishedLocked();

    Handler handler_;
    std::shared_ptr<TlsServerContext> tls_;
    std::atomic<std::chrono::milliseconds> idleTimeout_ = kDefaultIdleTimeout;
    std::optional<std::uint64_t> bytesPerSecond_;
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptThread_;
    std::mutex mutex_;
    bool stopping_ = false;
    std::list<Worker> workers_;
    std::atomic<std::uint64_t> connectionsAccepted_ = 0;
    std::atomic<std::uint64_t> requestsAnswered_ = 0;
};

} // namespace http_server
