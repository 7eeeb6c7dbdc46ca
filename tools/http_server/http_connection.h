#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace http_server {

// The I/O on one accepted client socket; the server owns and closes the descriptor. A peer that went away
// makes a send fail; the server runs connections on threads that block SIGPIPE, which sendfile would raise
// otherwise.
class Connection {
public:
    enum class HeadResult { Complete, TooLarge, Closed };

    explicit Connection(int fd) : fd_(fd) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Reads up to and with the empty line that ends a request head (at most kMaxRequestHead bytes); the
    // head goes to `head` without its final empty line.
    HeadResult readHead(std::string& head);
    // Sends every byte; false when the peer went away or the server is stopping.
    bool sendAll(std::string_view bytes);
    // Sends `length` bytes of the open file `fd` from `offset` through the kernel, without copying them
    // through user memory.
    bool sendFile(int fd, std::uint64_t offset, std::uint64_t length);

private:
    int fd_;
};

} // namespace http_server
