#pragma once

#include "tools/http_server/http_request.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

using HttpRequestHead = http_server::RequestHead;

// How a path misbehaves. Every field left at its default means "serve normally"; several fields combine
// (for example a wrong Content-Length with a drop after k bytes).
struct HttpFault {
    // Answer with this status and `body` in place of the content (also 301/302 with `location`).
    std::optional<int> status{};
    std::string body{};
    // A Location header; with `status` 301 or 302 this is a redirect to another path or a whole URL.
    std::string location{};
    // Send no Content-Length at all; the body ends when the connection closes.
    bool omitContentLength = false;
    // Send this text as the Content-Length in place of the true one ("abc", "5000000000", a larger
    // number); the body sent stays the true one, and the connection closes after it.
    std::optional<std::string> contentLength{};
    // Send this text as the Content-Range in place of the true one (or of none); the body sent stays the
    // true one.
    std::optional<std::string> contentRange{};
    // Close the connection after this many body bytes (or after the whole body when it is shorter).
    std::optional<std::uint64_t> dropAfterBytes{};
    // Send the head and this many body bytes, then nothing until release() or the server stops; after a
    // release the rest of the body follows (and the connection stays open as the client asked).
    std::optional<std::uint64_t> stallAfterBytes{};
    // Like stallAfterBytes, but at places in the content: a response pauses (until release()) before the
    // first of these offsets that lies after the offset it starts at, so that the ranged requests of a
    // segmented download each stop at their own place in the file.
    std::vector<std::uint64_t> stallAtOffsets{};
    // Answer a ranged request with 200 and the whole body.
    bool ignoreRange = false;
    // Answer a ranged request with 206 and the part from this offset to the end of the body (with its true
    // Content-Range), whatever offset was asked for.
    std::optional<std::uint64_t> rangeFrom{};
    // Hold the request before its head is sent until release() or the server stops, so that a test can
    // keep requests in flight and read the concurrency.
    bool holdBeforeHead = false;
    // Wait this long before the head is sent.
    std::chrono::milliseconds delayBeforeHead{0};
    // The fault applies to the first `times` requests of the path (counted from setFault); 0 = to all.
    int times = 0;
    // When not empty, the fault applies only to requests whose User-Agent holds this text (one client of
    // several); the others are served normally and not counted in `times`.
    std::string userAgentContains{};
};

// The certificate (with any intermediates) and key, PEM texts, that make a loopback server speak HTTPS.
struct LoopbackTls {
    std::string certificateChainPem;
    std::string keyPem;
};

// A real HTTP/1.1 server on 127.0.0.1 with an ephemeral port, one thread per connection, for tests. It
// serves in-memory contents, files and generated bodies with Content-Length, GET and HEAD,
// "Range: bytes=N-" (206 with Content-Range; 416 with a non-empty body when N is at or past the end), and
// keeps connections alive as content servers do (http_server::Server): a connection carries the client's
// requests one after another until the client asks for its close or sends nothing for the idle time, or an
// answer's fault ends it (a head that does not frame its body, a drop after k bytes, a held or stalled
// answer that dropHeld or the server's stop ends). Unknown paths get 404. Every request is recorded per
// path (the target without its query). The destructor stops the server and joins every thread, stalled
// ones included.
class LoopbackHttpServer {
public:
    static constexpr std::chrono::milliseconds kDefaultWait{10000};

    LoopbackHttpServer();
    // Also serves the files below `root` (added contents take precedence); paths that leave the folder
    // are refused with 403.
    explicit LoopbackHttpServer(std::filesystem::path root);
    // Speaks HTTPS with the certificate: each connection completes a TLS handshake first.
    explicit LoopbackHttpServer(const LoopbackTls& tls);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::uint16_t port() const;
    // How long a connection accepted from now on waits for the client's next request before it closes
    // (http_server::Server::kDefaultIdleTimeout unless set).
    void setIdleTimeout(std::chrono::milliseconds idleTimeout);
    // "http://127.0.0.1:<port>" (https for a TLS server) followed by `path` (which starts with '/'); with
    // `host`, that host in place of 127.0.0.1.
    std::string url(const std::string& path) const;
    std::string url(const std::string& path, const std::string& host) const;
    // The server names (SNI) that the TLS handshakes so far asked for, in order; an empty text for a
    // handshake without one.
    std::vector<std::string> serverNames() const;

    // Contents, keyed by path ("/files/a.bin").
    void addContent(const std::string& path, std::string body);
    void addFile(const std::string& path, std::filesystem::path file);
    // A body of `size` bytes made on the fly (generatedByte of each offset), for large files without
    // memory or disk; streamed with a fixed buffer.
    void addGenerated(const std::string& path, std::uint64_t size);
    static char generatedByte(std::uint64_t offset);
    static std::string generatedBytes(std::uint64_t offset, std::size_t count);

    void setFault(const std::string& path, HttpFault fault);
    void clearFault(const std::string& path);
    // Lets the held and stalled requests of `path` go on (also those that arrive later until the fault is
    // set again).
    void release(const std::string& path);
    // Ends the requests of `path` that are held or stalled right now by closing their connections; later
    // ones wait as their fault says.
    void dropHeld(const std::string& path);

    // What arrived: counts and heads per path, or over all paths in order of arrival.
    std::size_t requestCount(const std::string& path) const;
    std::size_t requestCount() const;
    // The connections that carried requests of the path, and the connections accepted overall.
    std::size_t connectionCount(const std::string& path) const;
    std::size_t connectionCount() const;
    std::vector<HttpRequestHead> requests(const std::string& path) const;
    std::vector<HttpRequestHead> requests() const;
    // Requests being answered right now, and the most at once since the start (overall and per path).
    std::size_t inFlight() const;
    std::size_t maxInFlight() const;
    std::size_t maxInFlight(const std::string& path) const;
    // The most requests at once that had arrived and not yet had their head. The client still waits for
    // each of them, so unlike maxInFlight (which counts a request until the server's thread is done with
    // it, a moment after the client may have its whole answer) this never counts one the client is done
    // with: a bound on the client's requests at once.
    std::size_t maxAwaitingHead() const;

    // Wait until at least `count` requests arrived (for the path, or overall), or until `within` passed.
    bool waitForRequests(const std::string& path, std::size_t count,
                         std::chrono::milliseconds within = kDefaultWait);
    bool waitForRequests(std::size_t count, std::chrono::milliseconds within = kDefaultWait);
    // Wait until at least `count` requests are in flight at once.
    bool waitForInFlight(std::size_t count, std::chrono::milliseconds within = kDefaultWait);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace test_support
