#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace test_support {

// A response as it came over the wire.
struct HttpReply {
    int status = 0;
    std::string head; // status line and headers, without the empty line
    std::string body; // the body: as its Content-Length frames it, or until the connection closed

    std::optional<std::string> header(std::string_view name) const;
};

// A plain blocking TCP client for checking an HTTP server byte by byte, without any HTTP library between.
// Every read gives up after `timeout`.
class HttpTestClient {
public:
    explicit HttpTestClient(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~HttpTestClient();
    HttpTestClient(const HttpTestClient&) = delete;
    HttpTestClient& operator=(const HttpTestClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    bool send(std::string_view bytes);
    // Reads until at least `count` bytes arrived in total, the peer closed or the time-out passed; returns
    // everything received so far.
    const std::string& readAtLeast(std::size_t count);
    // Reads until the head and at least `count` body bytes arrived, the peer closed or the time-out passed;
    // returns the body bytes received so far.
    std::string readBodyAtLeast(std::size_t count);
    // Reads until the peer closes (or the time-out passes) and splits the reply.
    HttpReply readReply();
    // Reads the next response of the connection and takes its bytes out of what was received: the head,
    // then as many body bytes as its Content-Length says (none for an answer to HEAD, or with status 204 or
    // 304), or without a Content-Length of digits, everything until the peer closes. A body cut short by
    // the close or the time-out is what came.
    HttpReply readResponse(std::string_view method = "GET");
    // Waits until the peer closes the connection; false when the time-out passed first. Bytes that come
    // meanwhile are kept for the reads above.
    bool waitForClose();

    // Sends "GET <target>" with the extra header lines (each ending in "\r\n") on a connection of its own
    // and reads the response (readResponse).
    static HttpReply get(std::uint16_t port, std::string_view target, std::string_view extraHeaders = {},
                         std::string_view method = "GET");

private:
    bool receiveMore();

    int fd_ = -1;
    std::string received_;
    bool closed_ = false; // the peer closed its side
};

} // namespace test_support
