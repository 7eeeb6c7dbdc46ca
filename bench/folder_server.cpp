#include "bench/folder_server.h"

#include "tools/http_server/http_folder.h"

#include <cstdio>
#include <cstdlib>

FolderServer::FolderServer(std::filesystem::path root)
    : root_(std::move(root)),
      server_([this](const http_server::RequestHead& request, http_server::Connection& connection) {
          http_server::serveFolder(root_, request, connection);
      }) {
    std::string error;
    if (!server_.start("127.0.0.1", 0, error)) {
        std::fprintf(stderr, "folder server: %s\n", error.c_str());
        std::abort();
    }
}

std::string FolderServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_.port()) + path;
}
