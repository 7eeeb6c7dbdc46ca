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
    std::string body; // everything after the empty line until the connection closed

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

    // Sends "GET <target>" with the extra header lines (each ending in "\r\n") and reads the whole reply.
    static HttpReply get(std::uint16_t port, std::string_view target, std::string_view extraHeaders = {},
                         std::string_view method = "GET");

private:
    bool receiveMore();

    int fd_ = -1;
    std::string received_;
};

} // namespace test_support
