/*
 * Puts a WinInet-style interface on a port::HttpRequest. Open fills the request options from the
 * library settings and the caller's header map, installs a status sink that turns port events into
 * INTERNET_STATUS_* callbacks, and sends the request. QueryInfo reads the status code or one of
 * three headers from the received head as text or as a clamped 32-bit number, and GetHeaderNumber
 * and GetHeaderText are built on it. Read passes body reads through or probes how much is
 * available. Open must come before QueryInfo and Read, and Close clears the callback so nothing is
 * reported afterwards.
 */
#include "hivemesh/engine/request/inet_request.h"

#include "hivemesh/engine/library_settings.h"
#include "port/http_head.h"

#include <algorithm>
#include <cstring>

namespace {

const char* const kAgentName = "ZoltenClient";

// The header lines of a request: the caller's map (with the two lines every request carries filled in
// where they are empty), one line per entry in the map's order.
std::vector<std::string> BuildHeaderLines(InetHeaderMap* headers) {
    if (!headers)
        return {"Accept-Language: ko", "Connection: keep-alive"};
    // operator[] inserts an empty entry, so the caller's map keeps the two default lines
    // afterwards.
    std::string& language = (*headers)["accept-language"];
    if (language.empty())
        language = "Accept-Language: ko";
    std::string& connection = (*headers)["connection"];
    if (connection.empty())
        connection = "Connection: keep-alive";
    std::vector<std::string> lines;
    // Lines follow the map's key order: with {"range": ...} the result is Accept-Language,
    // Connection, then Range.
    for (const auto& [name, line] : *headers)
        lines.push_back(line);
    return lines;
}

std::uint32_t StatusOf(port::HttpStatusEvent event) {
    switch (event) {
    case port::HttpStatusEvent::Resolving:
        return INTERNET_STATUS_RESOLVING_NAME;
    case port::HttpStatusEvent::Resolved:
        return INTERNET_STATUS_NAME_RESOLVED;
    case port::HttpStatusEvent::Connected:
        return INTERNET_STATUS_CONNECTED_TO_SERVER;
    case port::HttpStatusEvent::SendingRequest:
        return INTERNET_STATUS_SENDING_REQUEST;
    case port::HttpStatusEvent::RequestSent:
        return INTERNET_STATUS_REQUEST_SENT;
    case port::HttpStatusEvent::ResponseReceived:
        return INTERNET_STATUS_RESPONSE_RECEIVED;
    case port::HttpStatusEvent::Closed:
        return INTERNET_STATUS_CONNECTION_CLOSED;
    }
    // Reached only by an event value outside the listed cases, which is then reported as status 0.
    return 0;
}

// The header name that an info level asks for; empty for the status code and for levels not kept.
const char* HeaderNameOf(std::uint32_t level) {
    switch (level) {
    case HTTP_QUERY_CONTENT_TYPE:
        return "Content-Type";
    case HTTP_QUERY_CONTENT_LENGTH:
        return "Content-Length";
    case HTTP_QUERY_CONTENT_RANGE:
        return "Content-Range";
    default:
        // The empty name makes QueryInfo answer ERROR_HTTP_HEADER_NOT_FOUND.
        return "";
    }
}

} // namespace

CInetRequest::~CInetRequest() {
    Close();
}

std::int32_t CInetRequest::Open(const std::string& url, InetStatusCallback callback, void* context,
                                InetHeaderMap* headers, const std::atomic<bool>* cancel) {
    const LibrarySettings settings = GetLibrarySettings();
    port::HttpRequestOptions options;
    options.headerLines = BuildHeaderLines(headers);
    options.userAgent = kAgentName;
    options.referer = settings.referrerUrl;
    options.connectTimeout = settings.connectTimeout;
    options.receiveTimeout = settings.receiveTimeout;
    options.cancel = cancel;
    m_callback = callback;
    m_context = context;
    if (m_callback) {
        options.statusSink = [this](port::HttpStatusEvent event, const std::string& text,
                                    std::uint32_t bytes) {
            const std::uint32_t status = StatusOf(event);
            // Byte-count events pass a pointer to the lambda's own copy of the count, 4 bytes
            // long; text events include the terminating zero in their length, and empty text
            // passes null with length 0.
            if (event == port::HttpStatusEvent::RequestSent ||
                event == port::HttpStatusEvent::ResponseReceived)
                Report(status, &bytes, sizeof bytes);
            else if (text.empty())
                Report(status, nullptr, 0);
            else
                Report(status, text.c_str(), static_cast<std::uint32_t>(text.size() + 1));
        };
    }
    // Set before the send, so it stays set even when Open fails; QueryInfo still refuses while no
    // status code has arrived.
    m_opened = true;
    const port::HttpError error = m_request.Open(url, options);
    if (error == port::HttpError::UnrecognizedScheme)
        return INET_E_UNKNOWN_PROTOCOL;
    // The error's number goes through HresultFromWin32, where 0 stays 0.
    return HresultFromWin32(static_cast<std::uint32_t>(error));
}

void CInetRequest::Report(std::uint32_t status, const void* info, std::uint32_t infoLength) {
    if (m_callback)
        m_callback(m_context, status, info, infoLength);
}

std::int32_t CInetRequest::QueryInfo(std::uint32_t infoLevel, void* buffer, std::uint32_t& length) {
    if (!m_opened || m_request.StatusCode() == 0)
        return HresultFromWin32(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    // The flags are masked off to find the level: HTTP_QUERY_CONTENT_LENGTH |
    // HTTP_QUERY_FLAG_NUMBER (0x20000005) gives level 5.
    const std::uint32_t level = infoLevel & ~HTTP_QUERY_MODIFIER_FLAGS_MASK;
    std::string text;
    if (level == HTTP_QUERY_STATUS_CODE) {
        text = std::to_string(m_request.StatusCode());
    } else {
        const char* name = HeaderNameOf(level);
        if (*name == '\0' || !m_request.Header(name, text))
            return HresultFromWin32(ERROR_HTTP_HEADER_NOT_FOUND);
    }

    if (infoLevel & HTTP_QUERY_FLAG_NUMBER) {
        if (!buffer || length < sizeof(std::uint32_t)) {
            length = sizeof(std::uint32_t);
            // ERROR_INSUFFICIENT_BUFFER (122) comes back as 0x8007007A, with `length` giving the
            // size needed.
            return HresultFromWin32(ERROR_INSUFFICIENT_BUFFER);
        }
        const std::uint64_t value = port::ParseContentLength(text);
        // Values above 32 bits are clamped to UINT32_MAX.
        const auto number = static_cast<std::uint32_t>(std::min<std::uint64_t>(value, UINT32_MAX));
        std::memcpy(buffer, &number, sizeof number);
        length = sizeof number;
        return 0;
    }
    if (!buffer || length < text.size() + 1) {
        length = static_cast<std::uint32_t>(text.size() + 1);
        return HresultFromWin32(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    // On success `length` leaves out the terminating zero, though the buffer needed room for it.
    length = static_cast<std::uint32_t>(text.size());
    return 0;
}

std::uint64_t CInetRequest::GetHeaderNumber(std::uint32_t infoLevel) {
    if (infoLevel & HTTP_QUERY_FLAG_NUMBER64)
        return port::ParseContentLength(GetHeaderText(infoLevel & ~HTTP_QUERY_FLAG_NUMBER64));
    std::uint32_t number = 0;
    std::uint32_t length = sizeof number;
    return QueryInfo(infoLevel | HTTP_QUERY_FLAG_NUMBER, &number, length) == 0 ? number : 0;
}

std::string CInetRequest::GetHeaderText(std::uint32_t infoLevel) {
    std::uint32_t length = 0;
    // The first call only measures: "bytes 0-9/10" (12 characters) gives length 13; the second
    // call fills the 13 bytes and sets length to 12, and resize drops the zero.
    if (QueryInfo(infoLevel, nullptr, length) != HresultFromWin32(ERROR_INSUFFICIENT_BUFFER))
        return std::string();
    std::string text(length, '\0');
    if (QueryInfo(infoLevel, text.data(), length) != 0)
        return std::string();
    text.resize(length);
    return text;
}

std::int32_t CInetRequest::Read(void* buffer, std::uint32_t capacity, std::uint32_t& count) {
    count = 0;
    if (!m_opened)
        return HresultFromWin32(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    if (!buffer || capacity == 0) {
        std::size_t available = 0;
        if (const port::HttpError error = m_request.Available(available); error != port::HttpError::None)
            return HresultFromWin32(static_cast<std::uint32_t>(error));
        // Probe mode consumes nothing and reports at most INET_READ_PROBE_LIMIT bytes.
        count = static_cast<std::uint32_t>(std::min<std::size_t>(available, INET_READ_PROBE_LIMIT));
        return 0;
    }
    std::size_t got = 0;
    if (const port::HttpError error = m_request.Read(buffer, capacity, got); error != port::HttpError::None)
        return HresultFromWin32(static_cast<std::uint32_t>(error));
    count = static_cast<std::uint32_t>(got);
    return 0;
}

void CInetRequest::Close() {
    m_request.Close();
    m_opened = false;
    // With the callback cleared, Report does nothing until the next Open installs one.
    m_callback = nullptr;
    m_context = nullptr;
}
