// Serves a folder over HTTP on loopback (unless told another address) for the downloader's sample runs:
// GET and HEAD with Content-Length and "Range: bytes=N-". Paths that lead out of the folder are refused.

#include "tools/content_server/content_server_options.h"
#include "tools/http_server/http_folder.h"
#include "tools/http_server/http_server.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <pthread.h>

namespace {

sigset_t stopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

} // namespace

int main(int argc, char** argv) {
    std::string error;
    const std::optional<content_server::Options> options =
        content_server::parseOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options) {
        std::fprintf(stderr, "%s\n%s\n", error.c_str(), content_server::kUsage);
        return 2;
    }
    if (!std::filesystem::is_directory(options->root)) {
        std::fprintf(stderr, "not a folder: %s\n", options->root.c_str());
        return 2;
    }
    // Blocked before any thread starts, so that every thread inherits the mask and sigwait takes them.
    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    const std::filesystem::path root = std::filesystem::absolute(options->root);
    http_server::Server server(
        [&root](const http_server::RequestHead& request, http_server::Connection& connection) {
            http_server::serveFolder(root, request, connection);
        });
    if (!server.start(options->bindAddress, options->port, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("http://%s:%u/\n", options->bindAddress.c_str(), static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    server.stop();
    return 0;
}
