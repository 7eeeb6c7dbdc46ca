#pragma once

#include "hivemesh/transport/kernel/tz_object.h"
#include "hivemesh/transport/kernel/tz_unknown.h"
#include "hivemesh/transport/net/nw_http_client_ex_event_listener.h"
#include "hivemesh/transport/net/nw_http_downloader_event_listener.h"
#include "hivemesh/transport/net/nw_http_get_connection.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The public face of the HTTP downloader. Results: NW_S_OK.
class tzIHTTPDownloader : public tzIUnknown {
public:
    // Stores the listener (not owned; null for none).
    virtual tzResult SetListener(nwIHTTPDownloaderEventListener* listener) = 0;
    // Fetches the whole URL into memory; the outcome comes to the listener with `id` and `value`. Several
    // requests may share an id.
    virtual tzResult Download(std::uint32_t id, const char* url, std::uint32_t value) = 0;
    // Ends every request with the id, without a listener call.
    virtual tzResult Cancel(std::uint32_t id) = 0;
    // Ends every request, without a listener call.
    virtual tzResult CancelAll() = 0;
};

// Fetches whole URLs into memory, any number at a time, each over a connection of its own with an HTTP
// client layer (class id CLSID_nwCHTTPDownloader). It writes no files.
//
// - 200 and 206 answers need a Content-Length above 0 and at most kMaxBodyBytes: the body is kept in one
//   block of that size (bytes beyond it are dropped) and handed over once it is whole. Any other answer,
//   a larger length, a connection that ends first, a stall of 5 seconds or a connect time-out fails.
// - 301, 302 and 303 are followed to their Location (resolved against the request's URL) under the first
//   request's id and value, to http and https only, never from https to http, and at most
//   NW_HTTP_MAX_REDIRECTS times; a redirect beyond that, to another scheme or without a Location fails.
//   The Location is requested as the server wrote it (nwHttpTarget::AsSent): its escapes stay escapes.
// - A host found unreachable is tried again, three attempts in all, then reported unreachable.
// - A URL that cannot be started (not http or https, a host that does not resolve) fails at once, inside
//   the call that started it.
//
// Threads: the interface is called with the library mutex free or held (it takes it); Download finds the
// host's address before it takes the mutex, so a caller without the mutex never stalls the library thread
// for a resolution (a redirect or another attempt, started on the library thread, finds its address
// there). The listener is called on the library thread with the mutex held. The listener may call the
// downloader again, and release it, from inside its calls.
class nwCHTTPDownloader : public tzCObject<tzIHTTPDownloader>, public nwIHttpClientExEventListener {
public:
    // The largest body kept, as the request helper's data downloads keep.
    static constexpr std::uint64_t kMaxBodyBytes = 64ull * 1024 * 1024;
    // Attempts of a host that is unreachable.
    static constexpr std::uint32_t kMaxAttempts = 3;
    static constexpr std::uint32_t kIdleLimitSeconds = 5;

    nwCHTTPDownloader() = default;
    // Cancels every request.
    ~nwCHTTPDownloader() override;

    tzResult SetListener(nwIHTTPDownloaderEventListener* listener) override;
    tzResult Download(std::uint32_t id, const char* url, std::uint32_t value) override;
    tzResult Cancel(std::uint32_t id) override;
    tzResult CancelAll() override;

    // ---- nwIHttpClientExEventListener: `context` names the request ----

    void OnHttpClientExConnected(std::uint32_t context) override;
    void OnHttpClientExResponse(std::uint32_t context) override;
    std::int32_t OnHttpClientExReceiveData(std::uint32_t context, const std::uint8_t* data,
                                           std::uint32_t length) override;
    void OnHttpClientExReceiveComplete(std::uint32_t context) override;
    void OnHttpClientExSendComplete(std::uint32_t context) override;
    void OnHttpClientExClosed(std::uint32_t context) override;
    void OnHttpClientExConnectTimeout(std::uint32_t context) override;
    void OnHttpClientExReceiveTimeout(std::uint32_t context) override;
    void OnHttpClientExHostUnreach(std::uint32_t context) override;

private:
    struct Request {
        std::uint32_t id = 0;
        std::uint32_t value = 0;
        std::uint32_t attempts = 0;  // unreachable attempts before this one
        std::uint32_t redirects = 0; // redirects followed to reach this URL
        std::uint32_t key = 0;       // the listener context of its layer
        std::string url;
        nwHttpTarget target = nwHttpTarget::Encoded; // AsSent once it came from a Location
        bool hasBody = false;                        // the body block is made once the head allows it
        std::vector<std::uint8_t> body;
        std::size_t received = 0;
        nwCHttpGetConnection connection;
    };

    // What a request starts from: its URL, the form of its target and the address of its host (none when
    // the host gave no address).
    struct Origin {
        std::string url;
        nwHttpTarget target = nwHttpTarget::Encoded;
        std::optional<std::uint32_t> address;
    };
    // The Origin of a URL, its host's address found now.
    static Origin OriginOf(const std::string& url, nwHttpTarget target);

    // Appends a request and starts it; one that cannot be started fails at once. Under the library mutex.
    void Start(std::uint32_t id, std::uint32_t value, const Origin& origin, std::uint32_t attempts,
               std::uint32_t redirects);
    Request* Find(std::uint32_t key);
    // Takes the request out of the list and releases its connection.
    std::unique_ptr<Request> Remove(Request* request);
    // Removes the request, then tells the listener it failed.
    void Fail(Request* request);
    // Follows a redirect answer.
    void Redirect(Request* request);

    nwIHTTPDownloaderEventListener* m_listener = nullptr;
    std::vector<std::unique_ptr<Request>> m_requests; // in the order they were made
    std::uint32_t m_nextKey = 1;
};
