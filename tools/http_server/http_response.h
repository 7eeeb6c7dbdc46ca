#pragma once

#include "tools/http_server/http_body.h"
#include "tools/http_server/http_request.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http_server {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A response before it is sent: the head's status and headers, and the part of the body that follows.
struct Response {
    int status = 200;
    HeaderList headers;
    std::shared_ptr<const Body> body;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;

    // Replaces the header of that name (compared without regard to case), or adds it.
    void setHeader(std::string_view name, std::string value);
    void removeHeader(std::string_view name);
};

// The start of "Range: bytes=N-" or "bytes=N-M" (one range); nothing for any other form, which is then
// ignored and the whole body sent.
struct ByteRange {
    std::uint64_t first;
    std::optional<std::uint64_t> last;
};
std::optional<ByteRange> parseByteRange(std::string_view value);

// 200 with the whole body; 206 with Content-Range for a range that starts inside the body; 416 with
// "Content-Range: bytes */size" and a short text body for a range that starts at or past its end.
Response bodyResponse(std::shared_ptr<const Body> body, const std::optional<std::string>& rangeHeader);
// A status with a short text body (errors, redirects).
Response textResponse(int status, std::string text);

std::string_view reasonPhrase(int status);
// The status line, the headers and "Connection: keep-alive" (or "Connection: close" when the connection
// closes after this answer), then the empty line.
std::string formatHead(const Response& response, bool keepAlive);

// What went out of an answer.
struct SentAnswer {
    bool whole = false;          // the head and every byte of the body part
    std::uint64_t bodyBytes = 0; // the body bytes sent, also those of an answer cut short
};
// Sends the head and, unless `headOnly`, the body part. A response without a Content-Length ends with the
// connection's close, so it clears the connection's keep-alive first; so does a failed send.
SentAnswer sendResponse(Connection& connection, const Response& response, bool headOnly);

} // namespace http_server
