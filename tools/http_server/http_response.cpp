/*
 * Builds responses, formats their heads and sends them over a Connection. bodyResponse runs the
 * Range header through parseByteRange and picks 200, 206 or 416, filling the offset and length
 * that sendResponse later hands to the body's send; textResponse wraps a string in a MemoryBody.
 * sendResponse writes the head from formatHead, then the body part, and clears keep-alive when the
 * answer has no Content-Length or is cut short. Headers keep the order they were first set in.
 */
#include "tools/http_server/http_response.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace http_server {

namespace {

bool sameName(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// from_chars takes no sign or blanks, so "+5" or " 5" fail; a value past 2^64-1 reports out of
// range; "5x" fails the end check.
std::optional<std::uint64_t> parseDigits(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

// Replacing in place keeps the header's position; only the first of several same-named headers is
// changed.
void Response::setHeader(std::string_view name, std::string value) {
    for (auto& [key, existing] : headers) {
        if (sameName(key, name)) {
            existing = std::move(value);
            return;
        }
    }
    headers.emplace_back(name, std::move(value));
}

void Response::removeHeader(std::string_view name) {
    std::erase_if(headers, [name](const auto& entry) { return sameName(entry.first, name); });
}

std::optional<ByteRange> parseByteRange(std::string_view value) {
    constexpr std::string_view kUnit = "bytes=";
    if (!value.starts_with(kUnit)) {
        return std::nullopt;
    }
    value.remove_prefix(kUnit.size());
    const std::size_t dash = value.find('-');
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    // "bytes=-500" has an empty first part and fails here; "bytes=0-1,5-6" leaves "1,5-6" as the
    // last part, which parseDigits refuses.
    const std::optional<std::uint64_t> first = parseDigits(value.substr(0, dash));
    if (!first) {
        return std::nullopt;
    }
    const std::string_view lastText = value.substr(dash + 1);
    if (lastText.empty()) {
        return ByteRange{*first, std::nullopt};
    }
    const std::optional<std::uint64_t> last = parseDigits(lastText);
    // "bytes=5-5" is one byte; a last before the first is refused.
    if (!last || *last < *first) {
        return std::nullopt;
    }
    return ByteRange{*first, last};
}

Response bodyResponse(std::shared_ptr<const Body> body, const std::optional<std::string>& rangeHeader) {
    const std::uint64_t size = body->size();
    const std::optional<ByteRange> range = rangeHeader ? parseByteRange(*rangeHeader) : std::nullopt;
    // Because first is below size here, size is at least 1 below, so size - 1 cannot wrap; an
    // empty body answers any range with 416.
    if (range && range->first >= size) {
        Response refused = textResponse(416, "Requested range not satisfiable\n");
        refused.setHeader("Content-Range", "bytes */" + std::to_string(size));
        return refused;
    }
    Response response;
    response.setHeader("Content-Type", "application/octet-stream");
    response.body = std::move(body);
    response.length = size;
    if (range) {
        // For size 1000 and "bytes=900-2000" (or "bytes=900-"), last is 999, length 100 and the
        // header reads "bytes 900-999/1000".
        const std::uint64_t last = std::min(range->last.value_or(size - 1), size - 1);
        response.status = 206;
        response.offset = range->first;
        response.length = last - range->first + 1;
        response.setHeader("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                std::to_string(last) + "/" + std::to_string(size));
    }
    // Content-Length is the part's length, not the whole body's.
    response.setHeader("Content-Length", std::to_string(response.length));
    return response;
}

Response textResponse(int status, std::string text) {
    Response response;
    response.status = status;
    response.length = text.size();
    response.setHeader("Content-Type", "text/plain; charset=utf-8");
    response.setHeader("Content-Length", std::to_string(text.size()));
    response.body = std::make_shared<MemoryBody>(std::move(text));
    return response;
}

std::string_view reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 416:
        return "Range Not Satisfiable";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    // Any status not listed gets "Status" as its phrase.
    default:
        return "Status";
    }
}

std::string formatHead(const Response& response, bool keepAlive) {
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " ";
    head += reasonPhrase(response.status);
    head += "\r\n";
    for (const auto& [name, value] : response.headers) {
        head += name + ": " + value + "\r\n";
    }
    // The Connection header always comes last, after the response's own headers, and the empty
    // line ends the head.
    head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return head;
}

SentAnswer sendResponse(Connection& connection, const Response& response, bool headOnly) {
    // Without a Content-Length the client finds the body's end only by the close, so keep-alive is
    // cleared before formatHead reads it for the head.
    const bool framed = std::ranges::any_of(
        response.headers, [](const auto& entry) { return sameName(entry.first, "Content-Length"); });
    if (!framed) {
        connection.closeAfterAnswer();
    }
    SentAnswer sent;
    // A failed head send returns whole false and zero body bytes.
    if (!connection.sendAll(formatHead(response, connection.keepsAlive()))) {
        return sent;
    }
    // HEAD answers and bodiless responses are whole once the head is out.
    if (headOnly || !response.body) {
        sent.whole = true;
        return sent;
    }
    // bodyBytes is the change in the connection's counter, so a send cut short still reports what
    // left.
    const std::uint64_t before = connection.bytesSent();
    sent.whole = response.body->send(connection, response.offset, response.length);
    sent.bodyBytes = connection.bytesSent() - before;
    if (!sent.whole) {
        connection.closeAfterAnswer();
    }
    return sent;
}

} // namespace http_server
