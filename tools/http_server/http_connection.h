#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct ssl_st;

namespace http_server {

// The I/O on one accepted client socket, in the clear or, when a TLS session is given, through it; the
// server owns and closes the descriptor and the session. A peer that went away makes a send fail; the
// server runs connections on threads that block SIGPIPE, which sendfile and TLS writes would raise
// otherwise.
class Connection {
public:
    enum class HeadResult { Complete, TooLarge, Closed };

    explicit Connection(int fd, ssl_st* tls = nullptr) : fd_(fd), tls_(tls) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Reads up to and with the empty line that ends a request head (at most kMaxRequestHead bytes); the
    // head goes to `head` without its final empty line.
    HeadResult readHead(std::string& head);
    // Sends every byte; false when the peer went away or the server is stopping.
    bool sendAll(std::string_view bytes);
    // Sends `length` bytes of the open file `fd` from `offset`: in the clear through the kernel, without
    // copying them through user memory; over TLS in pieces of a fixed buffer.
    bool sendFile(int fd, std::uint64_t offset, std::uint64_t length);

private:
    // One read or write of at most `size` bytes: the count, or 0 and less once the peer is gone.
    long receiveSome(char* buffer, std::size_t size);
    long sendSome(const char* data, std::size_t size);
    bool sendFileThroughTls(int fd, std::uint64_t offset, std::uint64_t length);

    int fd_;
    ssl_st* tls_;
};

} // namespace http_server
