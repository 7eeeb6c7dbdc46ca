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

} // namespace http_server
