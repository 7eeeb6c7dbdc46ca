#pragma once

#include "tools/http_server/http_server.h"

#include <cstdint>
#include <filesystem>
#include <string>

// The files below a folder served on 127.0.0.1 and a free port by the HTTP/1.1 server the tests' loopback
// server is built on (a thread per connection, sendfile), but without the loopback server's record of
// every request: the many-files sets make tens of thousands of requests a round, and a growing record
// would show in the memory the benchmark measures.
class FolderServer {
public:
    // Aborts when the server cannot listen.
    explicit FolderServer(std::filesystem::path root);

    // "http://127.0.0.1:<port>" followed by `path` (relative to the root, starting with '/').
    std::string url(const std::string& path) const;

private:
    std::filesystem::path root_;
    http_server::Server server_;
};
