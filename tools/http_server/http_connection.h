#pragma once

#include "tools/http_server/http_rate_cap.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct ssl_st;

namespace http_server {

// The I/O on one accepted client socket, in the clear or, when a TLS session is given, through it; the
// server owns and closes the descriptor and the session. A peer that went away makes a send fail; the
// server runs connections on threads that block SIGPIPE, which sendfile and TLS writes would raise
// otherwise.
//
// A connection carries requests one after another (HTTP/1.1 persistent connections): the bytes that follow
// a request's head are kept as the start of the next one (a client may send several before it reads).
// Whether it stays open after the answer in progress is its own state: the server sets it from the request
// before the answer, the answer clears it when its end cannot be told without the close (a body of unknown
// length, a head that does not frame its body, an answer cut short), and a failed send clears it.
class Connection {
public:
    enum class HeadResult {
        Complete,
        TooLarge,
        Closed, // the peer closed or failed, the server is stopping, or nothing came for the idle time
    };

    // `serial` numbers the server's connections from 1 in the order they were accepted.
    Connection(int fd, ssl_st* tls, std::uint64_t serial, std::chrono::milliseconds idleTimeout,
               std::optional<RateCap> rateCap);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Reads up to and with the empty line that ends a request head (at most kMaxRequestHead bytes); the
    // head goes to `head` without its final empty line. Each wait for the client's bytes lasts at most the
    // idle time.
    HeadResult readHead(std::string& head);
    // Sends every byte; false when the peer went away or the server is stopping. Paced by the rate cap.
    bool sendAll(std::string_view bytes);
    // Sends `length` bytes of the open file `fd` from `offset`: in the clear through the kernel, without
    // copying them through user memory; over TLS in pieces of a fixed buffer. Paced by the rate cap.
    bool sendFile(int fd, std::uint64_t offset, std::uint64_t length);

    std::uint64_t serial() const { return serial_; }
    // Every byte sent on the connection so far, heads included.
    std::uint64_t bytesSent() const { return bytesSent_; }
    // Whether the connection takes the client's next request after the answer in progress.
    bool keepsAlive() const { return keepAlive_; }
    void setKeepAlive(bool keepAlive) { keepAlive_ = keepAlive; }
    // The answer in progress ends with the connection's close.
    void closeAfterAnswer() { keepAlive_ = false; }

private:
    // One read or write of at most `size` bytes: the count, or 0 and less once the peer is gone.
    long receiveSome(char* buffer, std::size_t size);
    long sendSome(const char* data, std::size_t size);
    // Waits until the client's bytes can be read, at most the idle time; false when none came.
    bool awaitBytes();
    // Sends `length` bytes through `sendChunk` (given a count, it returns what it sent, 0 and less on
    // failure), in the portions the rate cap allows; counts them. A failure clears the keep-alive.
    template <typename SendChunk> bool sendPaced(std::uint64_t length, SendChunk sendChunk);
    // Waits `delay` for the rate cap; false when the connection was shut down or failed meanwhile.
    bool pause(std::chrono::microseconds delay);
    bool sendFileThroughTls(int fd, std::uint64_t offset, std::uint64_t length);

    int fd_;
    ssl_st* tls_;
    std::uint64_t serial_;
    std::chrono::milliseconds idleTimeout_;
    std::optional<RateCap> rateCap_;
    std::string pending_; // bytes received after the last head: the start of the next request
    std::uint64_t bytesSent_ = 0;
    bool keepAlive_ = false;
};

} // namespace http_server
