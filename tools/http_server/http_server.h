#pragma once

#include "tools/http_server/http_connection.h"
#include "tools/http_server/http_request.h"
#include "tools/http_server/http_tls.h"

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace http_server {

// Answers one GET or HEAD request on its connection; runs on the connection's own thread. The server
// closes the connection when the handler returns.
using Handler = std::function<void(const RequestHead& request, Connection& connection)>;

// An HTTP/1.1 listener with one thread per connection and "Connection: close" answers. Requests whose head
// is malformed, too large or not GET/HEAD are answered here (400, 431, 405); the rest go to the handler.
// stop() (also run by the destructor) closes the listener, shuts every open connection down, so that
// blocked reads and writes return, and joins every thread.
class Server {
public:
    explicit Server(Handler handler);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Speak HTTPS with this certificate: every connection completes a TLS handshake first (one that fails
    // is closed unanswered). Called before start.
    void useTls(std::shared_ptr<TlsServerContext> tls) { tls_ = std::move(tls); }

    // Binds `address` (an IPv4 literal) and `port` (0 picks a free one), listens and starts accepting.
    // On failure returns false with a message in `error`.
    bool start(const std::string& address, std::uint16_t port, std::string& error);
    std::uint16_t port() const { return port_; }
    void stop();

private:
    struct Worker {
        int fd = -1; // -1 once closed
        std::thread thread;
        bool done = false;
    };

    void acceptLoop();
    void serve(Worker& worker);
    // The TLS handshake of a connection, then its answer; the session is shut down and freed after.
    void answerOverTls(int fd);
    void answer(Connection& connection);
    void reapFinishedLocked();

    Handler handler_;
    std::shared_ptr<TlsServerContext> tls_;
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptThread_;
    std::mutex mutex_;
    bool stopping_ = false;
    std::list<Worker> workers_;
};

} // namespace http_server
