/*
 * Starts one HTTP server per host, each on its own loopback address, all serving the same root
 * through serve(). serve() appends each ended request to a list under a mutex when recording is
 * on. url, urls, port and counts read the servers' ports and totals.
 */
#include "bench/folder_server.h"

#include "tools/http_server/http_folder.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The loopback address of host `index`: 127.0.0.1, 127.0.0.2, ...
std::string HostOf(std::size_t index) {
    return "127.0.0." + std::to_string(index + 1);
}

} // namespace

FolderServer::FolderServer(std::filesystem::path root, Options options)
    : root_(std::move(root)), recordRequests_(options.recordRequests) {
    for (std::size_t index = 0; index < options.hosts; ++index) {
        // The handler captures this, so the servers must stop before the members serve() uses go;
        // the destructor stops them first, and servers_ is declared last.
        auto server = std::make_unique<http_server::Server>(
            [this](const http_server::RequestHead& request, http_server::Connection& connection) {
                serve(request, connection);
            });
        if (options.bytesPerSecond) {
            server->capEachConnection(*options.bytesPerSecond);
        }
        std::string error;
        // Port 0 lets the kernel pick a free port, read back later through port().
        if (!server->start(HostOf(index), 0, error)) {
            std::fprintf(stderr, "folder server: %s\n", error.c_str());
            std::abort();
        }
        servers_.push_back(std::move(server));
    }
}

FolderServer::~FolderServer() {
    for (const std::unique_ptr<http_server::Server>& server : servers_) {
        server->stop();
    }
}

void FolderServer::serve(const http_server::RequestHead& request, http_server::Connection& connection) {
    const http_server::SentAnswer sent = http_server::serveFolder(root_, request, connection);
    if (recordRequests_) {
        // Handlers run on the connection threads of every host, so served_ is only appended under
        // mutex_.
        std::lock_guard guard(mutex_);
        served_.push_back({request.header("User-Agent").value_or(""), request.header("Range").value_or(""),
                           sent.bodyBytes});
    }
}

std::string FolderServer::url(const std::string& path) const {
    return urls(path).front();
}

std::vector<std::string> FolderServer::urls(const std::string& path) const {
    std::vector<std::string> urls;
    for (std::size_t index = 0; index < servers_.size(); ++index) {
        urls.push_back("http://" + HostOf(index) + ":" + std::to_string(servers_[index]->port()) + path);
    }
    return urls;
}

std::uint16_t FolderServer::port() const {
    return servers_.front()->port();
}

ServedCounts FolderServer::counts() const {
    ServedCounts counts;
    for (const std::unique_ptr<http_server::Server>& server : servers_) {
        counts.connections += server->connectionsAccepted();
        counts.requests += server->requestsAnswered();
    }
    return counts;
}

std::vector<FolderServer::ServedRequest> FolderServer::served() const {
    std::lock_guard guard(mutex_);
    // Returned by value, so the caller reads the list without holding the lock.
    return served_;
}
