#pragma once

#include "bench/served_counts.h"
#include "tools/http_server/http_server.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The files below a folder served by the HTTP/1.1 server the tests' loopback server is built on (a thread
// per connection, sendfile, persistent connections as content servers keep them), on one or several
// loopback hosts (127.0.0.1, 127.0.0.2, ...: a download client limits its connections per host, so mirrors
// are hosts of their own, as real mirrors are), each on a free port. Unlike the loopback server it keeps no
// record of every request unless asked: the many-files sets make tens of thousands of requests a round, and
// a growing record would show in the memory the benchmark measures.
class FolderServer {
public:
    struct Options {
        std::size_t hosts = 1;
        // Holds each connection, over its whole life, to this many bytes a second (no burst at its start
        // nor at each answer's start): a link of that rate per connection.
        std::optional<std::uint64_t> bytesPerSecond{};
        // Keeps each ended request's agent, Range and body bytes (served()).
        bool recordRequests = false;
    };

    // A request that the server has ended (answered whole, or cut off when the client went away).
    struct ServedRequest {
        std::string userAgent;
        std::string range;       // the Range header, empty without one
        std::uint64_t bytes = 0; // the body's bytes handed to the client's connection
    };

    // Aborts when a host cannot listen.
    explicit FolderServer(std::filesystem::path root, Options options);
    explicit FolderServer(std::filesystem::path root) : FolderServer(std::move(root), Options{}) {}
    ~FolderServer();
    FolderServer(const FolderServer&) = delete;
    FolderServer& operator=(const FolderServer&) = delete;

    // "http://<host>:<port>" of the first host, followed by `path` (relative to the root, starting with '/').
    std::string url(const std::string& path) const;
    // The URL of `path` on each host, in order.
    std::vector<std::string> urls(const std::string& path) const;
    // The port of the first host.
    std::uint16_t port() const;
    // Over all hosts, since the start.
    ServedCounts counts() const;
    // With recordRequests: the requests ended so far, in the order they ended.
    std::vector<ServedRequest> served() const;

private:
    void serve(const http_server::RequestHead& request, http_server::Connection& connection);

    std::filesystem::path root_;
    bool recordRequests_;
    mutable std::mutex mutex_;
    std::vector<ServedRequest> served_;
    std::vector<std::unique_ptr<http_server::Server>> servers_; // last: stopped before what they use goes
};
