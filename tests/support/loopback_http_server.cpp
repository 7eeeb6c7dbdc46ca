#include "tests/support/loopback_http_server.h"

#include "tools/http_server/http_body.h"
#include "tools/http_server/http_folder.h"
#include "tools/http_server/http_response.h"
#include "tools/http_server/http_server.h"
#include "tools/http_server/http_tls.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <variant>

namespace test_support {

namespace {

using http_server::Body;
using http_server::Connection;
using http_server::Response;

// A generated body, produced in a fixed buffer as it is sent.
class GeneratedBody final : public Body {
public:
    // Only the size is kept: every byte is computed from its offset, so any range can be sent
    // without storing the body.
    explicit GeneratedBody(std::uint64_t size) : size_(size) {}

    std::uint64_t size() const override { return size_; }
    bool send(Connection& connection, std::uint64_t offset, std::uint64_t length) const override {
        // Chunks bound the memory of one send to 64 KiB whatever the length; a failed send stops
        // at once.
        constexpr std::uint64_t kChunk = 64 * 1024;
        while (length > 0) {
            const std::uint64_t count = std::min(length, kChunk);
            if (!connection.sendAll(LoopbackHttpServer::generatedBytes(offset, count))) {
                return false;
            }
            offset += count;
            length -= count;
        }
        return true;
    }

private:
    std::uint64_t size_;
};

// The wrapper lets the variant tell a generated body apart from the other sources.
struct GeneratedSize {
    std::uint64_t size;
};
using ContentSource = std::variant<std::shared_ptr<const std::string>, std::filesystem::path, GeneratedSize>;

struct ActiveFault {
    HttpFault fault;
    // arrive counts this down and erases the fault when it reaches zero; a fault that starts at 0
    // is never counted down.
    int remaining; // requests left to apply it to; 0 = every request
};

struct PathStats {
    std::size_t requests = 0;
    // Raised in arrive and lowered in leave, so it counts this path's requests still inside
    // handle.
    std::size_t inFlight = 0;
    std::size_t maxInFlight = 0;
    std::set<std::uint64_t> connections; // the serials of the connections that carried its requests
};

} // namespace

class LoopbackHttpServer::Impl {
public:
    // The handler captures `this`. TLS is set up before start, so the very first connection is
    // already encrypted. A bad certificate or a failed start aborts the test program.
    Impl(std::optional<std::filesystem::path> root, const std::optional<LoopbackTls>& tls)
        : root_(std::move(root)), server_([this](const HttpRequestHead& request, Connection& connection) {
              handle(request, connection);
          }) {
        std::string error;
        if (tls) {
            tls_ = http_server::TlsServerContext::fromPem(tls->certificateChainPem, tls->keyPem, error);
            if (!tls_) {
                std::fprintf(stderr, "loopback HTTP server: %s\n", error.c_str());
                std::abort();
            }
            server_.useTls(tls_);
        }
        // Port 0 makes the kernel pick a free port, which port() reads back.
        if (!server_.start("127.0.0.1", 0, error)) {
            std::fprintf(stderr, "loopback HTTP server: %s\n", error.c_str());
            std::abort();
        }
    }

    // stopping_ is set under the lock before the notify, so handlers in waitForRelease or pause
    // wake up and give up. server_.stop runs in the body, before any member it uses is destroyed.
    ~Impl() {
        {
            std::lock_guard guard(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        server_.stop();
    }

    std::uint16_t port() const { return server_.port(); }
    void setIdleTimeout(std::chrono::milliseconds idleTimeout) { server_.setIdleTimeout(idleTimeout); }
    // Counts every connection accepted since start, as the server reports it, not from the
    // per-path stats.
    std::size_t connectionCount() const { return static_cast<std::size_t>(server_.connectionsAccepted()); }
    bool secure() const { return static_cast<bool>(tls_); }
    std::vector<std::string> serverNames() const {
        return tls_ ? tls_->serverNames() : std::vector<std::string>();
    }

    // A later call for the same path replaces the earlier source; a string body sits behind a
    // shared pointer, so each response copies a pointer rather than the text.
    void addContent(const std::string& path, ContentSource source) {
        std::lock_guard guard(mutex_);
        contents_.insert_or_assign(path, std::move(source));
    }

    // The count is read before the move. Setting a fault also cancels an earlier release of the
    // path, so a hold in the new fault waits for a new release call.
    void setFault(const std::string& path, HttpFault fault) {
        std::lock_guard guard(mutex_);
        const int times = fault.times;
        faults_.insert_or_assign(path, ActiveFault{std::move(fault), times});
        released_.erase(path);
    }

    // Requests already past arrive keep the fault they took; only later requests go unfaulted.
    void clearFault(const std::string& path) {
        std::lock_guard guard(mutex_);
        faults_.erase(path);
    }

    // A release stays in effect for every later hold and stall on the path until setFault for that
    // path cancels it.
    void release(const std::string& path) {
        {
            std::lock_guard guard(mutex_);
            released_.insert(path);
        }
        changed_.notify_all();
    }

    // A drop is counted rather than flagged: each waiter compares the count with the one it saw on
    // entry, so only requests already waiting are dropped.
    void dropHeld(const std::string& path) {
        {
            std::lock_guard guard(mutex_);
            ++drops_[path];
        }
        changed_.notify_all();
    }

    // Runs the reader under the lock and returns its result by value, so no caller sees the maps
    // unlocked.
    template <typename Result, typename Read> Result read(Read reader) const {
        std::lock_guard guard(mutex_);
        return reader();
    }

    std::size_t requestCount(const std::string& path) const {
        return read<std::size_t>([&] { return statsLocked(path).requests; });
    }
    std::size_t connectionCount(const std::string& path) const {
        return read<std::size_t>([&] { return statsLocked(path).connections.size(); });
    }
    std::size_t requestCount() const {
        return read<std::size_t>([&] { return requests_.size(); });
    }
    // A null path gives the requests of every path, in arrival order.
    std::vector<HttpRequestHead> requests(const std::string* path) const {
        return read<std::vector<HttpRequestHead>>([&] {
            std::vector<HttpRequestHead> heads;
            for (const auto& [requestPath, head] : requests_) {
                if (path == nullptr || requestPath == *path) {
                    heads.push_back(head);
                }
            }
            return heads;
        });
    }
    std::size_t inFlight() const {
        return read<std::size_t>([&] { return inFlight_; });
    }
    std::size_t maxInFlight() const {
        return read<std::size_t>([&] { return maxInFlight_; });
    }
    std::size_t maxAwaitingHead() const {
        return read<std::size_t>([&] { return maxAwaitingHead_; });
    }
    std::size_t maxInFlight(const std::string& path) const {
        return read<std::size_t>([&] { return statsLocked(path).maxInFlight; });
    }

    // wait_for with a predicate checks it first and again on each notify, and returns its last
    // value; true means the condition held before `within` ran out.
    template <typename Predicate> bool waitFor(std::chrono::milliseconds within, Predicate done) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, within, done);
    }
    bool waitForRequests(const std::string& path, std::size_t count, std::chrono::milliseconds within) {
        return waitFor(within, [&] { return statsLocked(path).requests >= count; });
    }
    bool waitForRequests(std::size_t count, std::chrono::milliseconds within) {
        return waitFor(within, [&] { return requests_.size() >= count; });
    }
    bool waitForInFlight(std::size_t count, std::chrono::milliseconds within) {
        return waitFor(within, [&] { return inFlight_ >= count; });
    }

private:
    // A path never requested reads as zeros through one static empty entry, without being inserted
    // into stats_.
    const PathStats& statsLocked(const std::string& path) const {
        static const PathStats kNone;
        const auto found = stats_.find(path);
        return found == stats_.end() ? kNone : found->second;
    }

    // Records the request, counts it in flight and takes the fault that applies to it.
    std::optional<HttpFault> arrive(const std::string& path, const HttpRequestHead& request,
                                    std::uint64_t connection) {
        std::optional<HttpFault> fault;
        {
            std::lock_guard guard(mutex_);
            requests_.emplace_back(path, request);
            PathStats& stats = stats_[path];
            ++stats.requests;
            stats.connections.insert(connection);
            // The pre-increment raises the count before the maximum is taken, so a single request
            // gives a maximum of 1.
            stats.maxInFlight = std::max(stats.maxInFlight, ++stats.inFlight);
            maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
            maxAwaitingHead_ = std::max(maxAwaitingHead_, ++awaitingHead_);
            const auto found = faults_.find(path);
            if (found != faults_.end() && appliesTo(found->second.fault, request)) {
                fault = found->second.fault;
                // A fault that started at 0 applies forever. Otherwise the request that brings the
                // count to 0 is the last one to get it: times 2 faults two requests, then the
                // fault is removed. Requests that fail the User-Agent match leave the count alone.
                if (found->second.remaining > 0 && --found->second.remaining == 0) {
                    faults_.erase(found);
                }
            }
        }
        // The notify happens outside the lock, so a woken waiter can take the mutex at once.
        changed_.notify_all();
        return fault;
    }

    static bool appliesTo(const HttpFault& fault, const HttpRequestHead& request) {
        // A missing User-Agent reads as empty, which only a fault with an empty substring matches.
        return fault.userAgentContains.empty() ||
               request.header("User-Agent").value_or("").find(fault.userAgentContains) != std::string::npos;
    }

    // The body bytes sent before a pause, when the fault pauses this response.
    static std::optional<std::uint64_t> bytesBeforeStall(const Response& response, const HttpFault& fault,
                                                         std::uint64_t length) {
        // The stall point is the earliest of stallAfterBytes and any stall offset strictly inside
        // the part, measured from the part's start. A part from offset 100 of length 50 with an
        // offset at 120 stalls after 20 bytes.
        std::optional<std::uint64_t> before = fault.stallAfterBytes;
        for (const std::uint64_t offset : fault.stallAtOffsets) {
            if (offset > response.offset && offset < response.offset + length) {
                before = std::min(before.value_or(length), offset - response.offset);
            }
        }
        return before;
    }

    // The request's head goes out now (or never): it no longer counts as awaiting it.
    void headDone() {
        std::lock_guard guard(mutex_);
        --awaitingHead_;
    }

    void leave(const std::string& path) {
        {
            std::lock_guard guard(mutex_);
            --stats_[path].inFlight;
            --inFlight_;
        }
        changed_.notify_all();
    }

    // Waits until the path is released; false when the server stops first.
    bool waitForRelease(const std::string& path) {
        std::unique_lock lock(mutex_);
        // The drop count is taken on entry. A later dropHeld changes it and ends the wait with
        // false, a release ends it with true, and stopping gives false.
        const std::uint64_t drops = drops_[path];
        changed_.wait(lock, [&] { return stopping_ || released_.contains(path) || drops_[path] != drops; });
        return !stopping_ && drops_[path] == drops;
    }

    // Waits for `delay`; false when the server stops first.
    bool pause(std::chrono::milliseconds delay) {
        std::unique_lock lock(mutex_);
        // wait_for returns true only when stopping_ became true, so the negation is true only when
        // the full delay passed.
        return !changed_.wait_for(lock, delay, [&] { return stopping_; });
    }

    // The Range header that the answer follows, as the fault bends it.
    static std::optional<std::string> answeredRange(const HttpRequestHead& request, const HttpFault& fault) {
        std::optional<std::string> range = request.header("Range");
        // ignoreRange answers with the whole body even when a range was asked for. rangeFrom turns
        // a requested range into an open one from its offset. A request without a Range header
        // stays whole.
        if (fault.ignoreRange) {
            return std::nullopt;
        }
        if (range && fault.rangeFrom) {
            return "bytes=" + std::to_string(*fault.rangeFrom) + "-";
        }
        return range;
    }

    Response contentResponse(const std::string& path, const HttpRequestHead& request,
                             const HttpFault& fault) {
        // The source is copied out under the lock, so the body is built and sent without holding
        // the lock, and replacing the path meanwhile leaves this response as it is.
        std::optional<ContentSource> source;
        {
            std::lock_guard guard(mutex_);
            const auto found = contents_.find(path);
            if (found != contents_.end()) {
                source = found->second;
            }
        }
        std::shared_ptr<const Body> body;
        if (source) {
            body = std::visit(
                [](const auto& content) -> std::shared_ptr<const Body> {
                    using Content = std::decay_t<decltype(content)>;
                    if constexpr (std::is_same_v<Content, std::filesystem::path>) {
                        return http_server::FileBody::open(content);
                    } else if constexpr (std::is_same_v<Content, GeneratedSize>) {
                        return std::make_shared<GeneratedBody>(content.size);
                    } else {
                        return std::make_shared<http_server::MemoryBody>(content);
                    }
                },
                *source);
        } else if (root_) {
            http_server::FolderLookup lookup = http_server::lookUpInFolder(*root_, path);
            if (lookup.result == http_server::FolderLookup::Result::Refused) {
                return http_server::textResponse(403, "Forbidden\n");
            }
            body = std::move(lookup.file);
        }
        if (!body) {
            return http_server::textResponse(404, "Not found\n");
        }
        return http_server::bodyResponse(std::move(body), answeredRange(request, fault));
    }

    static void applyHeadFaults(const HttpFault& fault, Response& response) {
        if (!fault.location.empty()) {
            response.setHeader("Location", fault.location);
        }
        // omitContentLength wins when both it and contentLength are set.
        if (fault.omitContentLength) {
            response.removeHeader("Content-Length");
        } else if (fault.contentLength) {
            response.setHeader("Content-Length", *fault.contentLength);
        }
        if (fault.contentRange) {
            response.setHeader("Content-Range", *fault.contentRange);
        }
    }

    // Sends the body part, cut short or paused as the fault says.
    bool sendBody(Connection& connection, const Response& response, const HttpFault& fault,
                  const std::string& path) {
        if (!response.body) {
            return true;
        }
        // dropAfterBytes caps the bytes sent: a 1000-byte part with dropAfterBytes 300 sends 300,
        // and handle then closes the connection.
        const std::uint64_t length =
            std::min(response.length, fault.dropAfterBytes.value_or(response.length));
        const std::optional<std::uint64_t> stall = bytesBeforeStall(response, fault, length);
        const std::uint64_t beforeStall = std::min(length, stall.value_or(length));
        if (!response.body->send(connection, response.offset, beforeStall)) {
            return false;
        }
        // A stalled send waits for a release; a drop or shutdown returns false, so handle closes
        // the connection after the bytes already sent.
        if (stall && !waitForRelease(path)) {
            return false;
        }
        return response.body->send(connection, response.offset + beforeStall, length - beforeStall);
    }

    // An answer whose head does not frame its body ends with the close; so does one cut short, held and
    // dropped, or stalled and dropped. The others leave the connection open as the client asked.
    void handle(const HttpRequestHead& request, Connection& connection) {
        const std::string path = request.path();
        // Without a matching fault, a default-built HttpFault is used.
        const HttpFault fault = arrive(path, request, connection.serial()).value_or(HttpFault{});
        // Leave lowers the in-flight counts on every return path, including the early ones.
        struct Leave {
            Impl& impl;
            const std::string& path;
            ~Leave() { impl.leave(path); }
        } leaveOnReturn{*this, path};
        // A zero delay skips pause. A delay cut short by shutdown, or a hold ended by a drop or
        // shutdown, means no head at all; the connection then closes without an answer.
        const bool headDue = (fault.delayBeforeHead.count() == 0 || pause(fault.delayBeforeHead)) &&
                             (!fault.holdBeforeHead || waitForRelease(path));
        // Called whether or not a head goes out, so awaitingHead_ counts only requests still
        // waiting.
        headDone();
        if (!headDue) {
            connection.closeAfterAnswer();
            return;
        }
        Response response = fault.status ? http_server::textResponse(*fault.status, fault.body)
                                         : contentResponse(path, request, fault);
        applyHeadFaults(fault, response);
        // A Content-Length that is missing or changed no longer frames the body, so the close
        // marks its end.
        if (fault.omitContentLength || fault.contentLength) {
            connection.closeAfterAnswer();
        }
        // keepsAlive tells formatHead whether the connection stays open; a HEAD request gets the
        // head only, and a failed head send ends the handler.
        if (!connection.sendAll(http_server::formatHead(response, connection.keepsAlive())) ||
            request.method == "HEAD") {
            return;
        }
        // A failed body send, or any dropAfterBytes, closes the connection, even when the whole
        // length went out.
        if (!sendBody(connection, response, fault, path) || fault.dropAfterBytes) {
            connection.closeAfterAnswer();
        }
    }

    const std::optional<std::filesystem::path> root_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::map<std::string, std::uint64_t> drops_; // dropHeld calls per path
    std::map<std::string, ContentSource> contents_;
    std::map<std::string, ActiveFault> faults_;
    // Paths whose holds and stalls pass straight through; setFault removes a path from it.
    std::set<std::string> released_;
    // Every request in arrival order, each with its path.
    std::vector<std::pair<std::string, HttpRequestHead>> requests_;
    std::map<std::string, PathStats> stats_;
    std::size_t inFlight_ = 0;
    std::size_t maxInFlight_ = 0;
    std::size_t awaitingHead_ = 0;
    std::size_t maxAwaitingHead_ = 0;
    // Shared with server_ through useTls; empty for plain HTTP.
    std::shared_ptr<http_server::TlsServerContext> tls_;
    // Last, so that it is built once everything its handler touches exists.
    http_server::Server server_;
};

// No root and no TLS: only content registered through the add calls is served.
LoopbackHttpServer::LoopbackHttpServer() : impl_(std::make_unique<Impl>(std::nullopt, std::nullopt)) {}

LoopbackHttpServer::LoopbackHttpServer(std::filesystem::path root)
    : impl_(std::make_unique<Impl>(std::move(root), std::nullopt)) {}

LoopbackHttpServer::LoopbackHttpServer(const LoopbackTls& tls)
    : impl_(std::make_unique<Impl>(std::nullopt, tls)) {}

LoopbackHttpServer::~LoopbackHttpServer() = default;

std::uint16_t LoopbackHttpServer::port() const {
    return impl_->port();
}

std::string LoopbackHttpServer::url(const std::string& path) const {
    return url(path, "127.0.0.1");
}

std::string LoopbackHttpServer::url(const std::string& path, const std::string& host) const {
    // The scheme follows whether TLS was set up; the host goes in as given, so a test can use
    // another host name for the same loopback port.
    return std::string(impl_->secure() ? "https://" : "http://") + host + ":" + std::to_string(port()) + path;
}

std::vector<std::string> LoopbackHttpServer::serverNames() const {
    return impl_->serverNames();
}

void LoopbackHttpServer::addContent(const std::string& path, std::string body) {
    // The body is stored once and shared by every response to the path.
    impl_->addContent(path, std::make_shared<const std::string>(std::move(body)));
}

void LoopbackHttpServer::addFile(const std::string& path, std::filesystem::path file) {
    impl_->addContent(path, std::move(file));
}

void LoopbackHttpServer::addGenerated(const std::string& path, std::uint64_t size) {
    impl_->addContent(path, GeneratedSize{size});
}

char LoopbackHttpServer::generatedByte(std::uint64_t offset) {
    // Mixes every bit of the offset into the byte, so a body read from a wrong offset never matches.
    std::uint64_t mixed = offset ^ (offset >> 21);
    mixed *= 0x9E3779B97F4A7C15ull;
    // The result is the top byte of the product.
    return static_cast<char>(mixed >> 56);
}

// Each byte depends only on its position, so a test can check any received range against
// generatedBytes with the same offset and count.
std::string LoopbackHttpServer::generatedBytes(std::uint64_t offset, std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = generatedByte(offset + i);
    }
    return bytes;
}

void LoopbackHttpServer::setFault(const std::string& path, HttpFault fault) {
    impl_->setFault(path, std::move(fault));
}

void LoopbackHttpServer::clearFault(const std::string& path) {
    impl_->clearFault(path);
}

void LoopbackHttpServer::release(const std::string& path) {
    impl_->release(path);
}

void LoopbackHttpServer::dropHeld(const std::string& path) {
    impl_->dropHeld(path);
}

std::size_t LoopbackHttpServer::requestCount(const std::string& path) const {
    return impl_->requestCount(path);
}

std::size_t LoopbackHttpServer::requestCount() const {
    return impl_->requestCount();
}

std::size_t LoopbackHttpServer::connectionCount(const std::string& path) const {
    return impl_->connectionCount(path);
}

std::size_t LoopbackHttpServer::connectionCount() const {
    return impl_->connectionCount();
}

void LoopbackHttpServer::setIdleTimeout(std::chrono::milliseconds idleTimeout) {
    impl_->setIdleTimeout(idleTimeout);
}

std::vector<HttpRequestHead> LoopbackHttpServer::requests(const std::string& path) const {
    // The path goes in by address; the overload below passes null to get every request.
    return impl_->requests(&path);
}

std::vector<HttpRequestHead> LoopbackHttpServer::requests() const {
    return impl_->requests(nullptr);
}

std::size_t LoopbackHttpServer::inFlight() const {
    return impl_->inFlight();
}

std::size_t LoopbackHttpServer::maxInFlight() const {
    return impl_->maxInFlight();
}

std::size_t LoopbackHttpServer::maxAwaitingHead() const {
    return impl_->maxAwaitingHead();
}

std::size_t LoopbackHttpServer::maxInFlight(const std::string& path) const {
    return impl_->maxInFlight(path);
}

bool LoopbackHttpServer::waitForRequests(const std::string& path, std::size_t count,
                                         std::chrono::milliseconds within) {
    return impl_->waitForRequests(path, count, within);
}

bool LoopbackHttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds within) {
    return impl_->waitForRequests(count, within);
}

bool LoopbackHttpServer::waitForInFlight(std::size_t count, std::chrono::milliseconds within) {
    return impl_->waitForInFlight(count, within);
}

} // namespace test_support
