#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http_server {

// The longest request head the server reads; a longer head is answered with 431 and the connection closed.
inline constexpr std::size_t kMaxRequestHead = 64 * 1024;

// One parsed request line plus its header lines, as the client sent them.
struct RequestHead {
    std::string method;
    std::string target; // as sent, query included
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers; // in order; names as sent, values trimmed

    // The value of the first header of that name (compared without regard to case).
    std::optional<std::string> header(std::string_view name) const;
    // How many header lines carry that name (compared without regard to case).
    std::size_t headerCount(std::string_view name) const;
    // The target without its query ("?...") or fragment.
    std::string path() const;
};

// Parses a request head (the text up to and without the empty line). Nothing when the request line or a
// header line is malformed.
std::optional<RequestHead> parseRequestHead(std::string_view text);

// Whether the connection may carry the client's next request after this one's answer: for HTTP/1.1 unless a
// Connection header names "close", for HTTP/1.0 only when one names "keep-alive" (tokens compared without
// regard to case), never for another version, and never after a request that announces a body (a
// Content-Length other than 0, or a Transfer-Encoding): the server reads no bodies, so its bytes must not
// be taken for the next request.
bool keepsConnectionOpen(const RequestHead& request);

} // namespace http_server
