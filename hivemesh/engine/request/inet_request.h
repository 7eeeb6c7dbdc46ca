#pragma once

#include "port/http_request.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

// Header map of a request: lower-case header name -> the whole header line without line end, for example
// "range" -> "Range: bytes=1000-".
using InetHeaderMap = std::map<std::string, std::string>;

// Progress callback of a request: (context given to Open, INTERNET_STATUS_* value, info, info length).
// RESOLVING_NAME, NAME_RESOLVED and CONNECTED_TO_SERVER carry a zero-terminated 8-bit text; REQUEST_SENT
// and RESPONSE_RECEIVED point to a std::uint32_t byte count; the others carry nothing.
using InetStatusCallback = void (*)(void* context, std::uint32_t status, const void* info,
                                    std::uint32_t infoLength);

constexpr std::uint32_t INTERNET_STATUS_RESOLVING_NAME = 10;
constexpr std::uint32_t INTERNET_STATUS_NAME_RESOLVED = 11;
constexpr std::uint32_t INTERNET_STATUS_CONNECTED_TO_SERVER = 21;
constexpr std::uint32_t INTERNET_STATUS_SENDING_REQUEST = 30;
constexpr std::uint32_t INTERNET_STATUS_REQUEST_SENT = 31;
constexpr std::uint32_t INTERNET_STATUS_RESPONSE_RECEIVED = 41;
constexpr std::uint32_t INTERNET_STATUS_CONNECTION_CLOSED = 51;

// Info levels of QueryInfo, GetHeaderNumber and GetHeaderText.
constexpr std::uint32_t HTTP_QUERY_CONTENT_TYPE = 1;
constexpr std::uint32_t HTTP_QUERY_CONTENT_LENGTH = 5;
constexpr std::uint32_t HTTP_QUERY_STATUS_CODE = 19;
constexpr std::uint32_t HTTP_QUERY_CONTENT_RANGE = 53;
constexpr std::uint32_t HTTP_QUERY_FLAG_NUMBER64 = 0x08000000;
constexpr std::uint32_t HTTP_QUERY_FLAG_NUMBER = 0x20000000;
constexpr std::uint32_t HTTP_QUERY_MODIFIER_FLAGS_MASK = 0xF0000000 | HTTP_QUERY_FLAG_NUMBER64;

// Win32 error numbers that the request reports.
constexpr std::uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
constexpr std::uint32_t ERROR_HTTP_HEADER_NOT_FOUND = 12150;
constexpr std::uint32_t ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019;

// Results: 0 for success, negative for failure.
constexpr std::int32_t INET_E_UNKNOWN_PROTOCOL = static_cast<std::int32_t>(0x800C000D);
constexpr std::int32_t HresultFromWin32(std::uint32_t error) {
    return error == 0 ? 0 : static_cast<std::int32_t>(0x80070000u | (error & 0xFFFFu));
}

// Body bytes that Read reports when it is asked without a buffer: at most this many.
constexpr std::uint32_t INET_READ_PROBE_LIMIT = 0xA00000;

// One synchronous GET: Open sends it and returns once the final response's head is in (redirects are
// followed), QueryInfo and the two header getters read that head, Read takes the body. The agent name is
// "ZoltenClient", the Referer is the library's referrer setting and the accept type "*/*"; the connection
// is direct. Each request opens a connection of its own. One thread drives an object.
class CInetRequest {
public:
    CInetRequest() = default;
    ~CInetRequest();
    CInetRequest(const CInetRequest&) = delete;
    CInetRequest& operator=(const CInetRequest&) = delete;

    // Builds the header block (the caller's map gains "accept-language" and "connection" lines where they
    // are empty) and sends the request. 0 on success; INET_E_UNKNOWN_PROTOCOL for a URL that is not http
    // or https (nothing is sent); HresultFromWin32 of the failure otherwise. `cancel`, when given, ends
    // every wait of this request once it is raised.
    std::int32_t Open(const std::string& url, InetStatusCallback callback, void* context,
                      InetHeaderMap* headers, const std::atomic<bool>* cancel = nullptr);

    // Reads one item of the head. With HTTP_QUERY_FLAG_NUMBER the buffer takes a std::uint32_t; else it
    // takes the text with a terminating zero, and `length` (bytes) is updated to the text's length, or to
    // the length needed (with ERROR_INSUFFICIENT_BUFFER) when the buffer is too small or null.
    std::int32_t QueryInfo(std::uint32_t infoLevel, void* buffer, std::uint32_t& length);
    // A numeric header; 0 when it is missing or not a number. With HTTP_QUERY_FLAG_NUMBER64 the text must be
    // decimal digits only and is read as 64 bits (0 and overflow give 0).
    std::uint64_t GetHeaderNumber(std::uint32_t infoLevel);
    // A header as text, empty when it is missing.
    std::string GetHeaderText(std::uint32_t infoLevel);

    // Fills the buffer unless the body ends first; `count` is the number of bytes stored. Without a buffer
    // (or with capacity 0) nothing is consumed and `count` is min(bytes available, INET_READ_PROBE_LIMIT).
    // On failure `count` is 0.
    std::int32_t Read(void* buffer, std::uint32_t capacity, std::uint32_t& count);

    // Closes whatever is open; may be called any number of times.
    void Close();

private:
    void Report(std::uint32_t status, const void* info, std::uint32_t infoLength);

    port::HttpRequest m_request;
    bool m_opened = false;
    InetStatusCallback m_callback = nullptr;
    void* m_context = nullptr;
};
