#pragma once

#include "tools/http_server/http_body.h"
#include "tools/http_server/http_connection.h"
#include "tools/http_server/http_request.h"
#include "tools/http_server/http_response.h"

#include <filesystem>
#include <memory>
#include <string_view>

namespace http_server {

// A request path looked up in a served folder.
struct FolderLookup {
    enum class Result { Found, NotFound, Refused };
    Result result;
    std::unique_ptr<FileBody> file; // set when Found
};

// Finds the regular file that the request path (percent-encoded, starting with '/') names below `root`.
// Refused: a path that does not start with '/', a bad or NUL escape, a "." or ".." segment, or a file
// that lies outside the folder once symbolic links are followed.
FolderLookup lookUpInFolder(const std::filesystem::path& root, std::string_view requestPath);

// Answers a GET or HEAD request from the folder below `root`: the file it names (whole, or the part that
// its "Range: bytes=N-" asks for), 404 when there is none, 403 when the path is refused. Runs on the
// connection's thread.
SentAnswer serveFolder(const std::filesystem::path& root, const RequestHead& request, Connection& connection);

} // namespace http_server
