#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace port {

// Failures of an HTTP request, numbered like the platform's Internet error codes so that the library can
// turn them into its HRESULT-like results unchanged.
enum class HttpError : std::uint32_t {
    None = 0,
    Timeout = 12002,               // the connection or the transfer stalled past its time-out
    InternalError = 12004,         // the request could not be set up
    InvalidUrl = 12005,            // the URL does not parse
    UnrecognizedScheme = 12006,    // a scheme other than http or https (also for a redirect's target)
    NameNotResolved = 12007,       // the host name does not resolve
    Cancelled = 12017,             // the caller's cancel flag was raised
    CannotConnect = 12029,         // the connection was refused or the host is unreachable
    ConnectionAborted = 12030,     // the connection broke, or the body ended before its announced length
    InvalidServerResponse = 12152, // the response head is malformed or too large
    SecureFailure = 12157,         // the TLS handshake or the peer's certificate failed
    RedirectFailed = 12156,        // too many redirects, or a redirect from https to http
};

// Progress of a request, in the order in which it happens.
enum class HttpStatusEvent {
    Resolving,        // text: the host name
    Resolved,         // text: the address in dotted form
    Connected,        // text: the address in dotted form
    SendingRequest,   // the request is about to be sent; always reported before RequestSent
    RequestSent,      // bytes: the size of the request head
    ResponseReceived, // bytes: the size of the response head
    Closed,           // the connection was closed
};

// Receives the progress of a request on the thread that drives it (the caller of Open, Read, Close).
using HttpStatusSink =
    std::function<void(HttpStatusEvent event, const std::string& text, std::uint32_t bytes)>;

struct HttpRequestOptions {
    std::string userAgent;
    std::string referer;                  // empty: no Referer line
    std::vector<std::string> headerLines; // extra header lines, sent verbatim (no line ends)
    std::chrono::milliseconds connectTimeout{60000};
    std::chrono::milliseconds receiveTimeout{30000}; // longest stall while waiting for the head or the body
    int maxRedirects = 10;
    const std::atomic<bool>* cancel = nullptr; // checked before each read and while waiting; raising it
                                               // ends the wait at once and hands out no more of the body
    HttpStatusSink statusSink;
};

// One synchronous HTTP/1.1 GET on a direct connection (no proxy, not even from the environment), pulled by
// its caller: Open returns once the head of the final response is in, Read then takes the body straight
// into the caller's buffer. Redirects are followed to http and https only, never from https to http, up to
// the options' hop limit. The body is not decoded. Memory stays bounded whatever the size of the body.
// Not thread-safe: one thread drives a request (the cancel flag may be raised from any thread).
class HttpRequest {
public:
    HttpRequest();
    ~HttpRequest();
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    // Sends the request and waits for the final response head. A URL whose scheme is neither http nor
    // https fails with UnrecognizedScheme before any network activity.
    HttpError Open(const std::string& url, const HttpRequestOptions& options);

    // The final response's status code, 0 before a head was read.
    std::uint32_t StatusCode() const;
    // The value of the last header line of that name (compared without regard to case), with surrounding
    // blanks removed; false when the response has no such header.
    bool Header(const std::string& name, std::string& value) const;
    // Content-Length read as a 64-bit number: 0 when it is missing, zero, holds anything but digits or
    // overflows.
    std::uint64_t ContentLength() const;

    // Blocks until the buffer is full or the body ended; `got` is the number of bytes stored. A body that
    // ends before its announced Content-Length is an error (ConnectionAborted), as are a stall and a cancel.
    HttpError Read(void* buffer, std::size_t capacity, std::size_t& got);
    // Blocks until body bytes wait to be read or the body ended; `available` is how many wait (0 at the
    // end): every byte that has arrived, up to about 512 KiB, without waiting for more. Nothing is consumed.
    HttpError Available(std::size_t& available);

    // Ends the request and its connection; harmless when nothing is open.
    void Close();

private:
    struct Transfer;
    std::unique_ptr<Transfer> transfer_;
};

} // namespace port
