/*
 * Turns a request path into a file below the served root: it percent-decodes the path, splits it
 * at '/', refuses "." and ".." segments, resolves root and candidate with canonical, and checks
 * containment. It then opens the file without following a link at its end. serveFolder maps the
 * lookup to a response: a body response given the raw Range header for Found, 404 for NotFound and
 * 403 for Refused. All three are sent through sendResponse with the HEAD flag.
 */
#include "tools/http_server/http_folder.h"

#include "tools/http_server/http_response.h"

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>

namespace http_server {

namespace {

// Gives -1 for any character that is not a hex digit, so the caller can refuse a bad escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Decoding comes before the path is split, so "%2F" turns into a real '/' that separates segments.
std::optional<std::string> percentDecode(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        // A '%' needs two characters after it: "%4" at the end is refused, while "%41" (size 3, i
        // 0) passes.
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        // Both digits 0 is "%00", a NUL byte, which is refused.
        if (high < 0 || low < 0 || (high == 0 && low == 0)) {
            return std::nullopt;
        }
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

// The paths are compared element by element. The file must begin with all of the folder's elements
// and have at least one more, so the root itself is not inside it, and /srv/ab/x is not inside
// /srv/a.
bool isInside(const std::filesystem::path& folder, const std::filesystem::path& file) {
    const auto [folderEnd, fileAt] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
    return folderEnd == folder.end() && fileAt != file.end();
}

} // namespace

FolderLookup lookUpInFolder(const std::filesystem::path& root, std::string_view requestPath) {
    if (!requestPath.starts_with('/')) {
        return FolderLookup{FolderLookup::Result::Refused, nullptr};
    }
    const std::optional<std::string> decoded = percentDecode(requestPath);
    if (!decoded) {
        return FolderLookup{FolderLookup::Result::Refused, nullptr};
    }
    std::filesystem::path candidate = root;
    std::string_view rest = *decoded;
    // "/a//b/" yields the segments "", "a", "", "b" and "", and the empty ones are skipped, giving
    // root/a/b.
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        // The check runs after decoding, so an encoded "%2e%2e" is refused as well.
        if (segment == "." || segment == "..") {
            return FolderLookup{FolderLookup::Result::Refused, nullptr};
        }
        if (!segment.empty()) {
            candidate /= segment;
        }
    }
    std::error_code error;
    // A root that cannot be resolved answers NotFound for every path.
    const std::filesystem::path realRoot = std::filesystem::canonical(root, error);
    if (error) {
        return FolderLookup{FolderLookup::Result::NotFound, nullptr};
    }
    // A missing file gives NotFound. The path "/" resolves to the root itself, which isInside
    // rejects, so it is Refused.
    const std::filesystem::path realFile = std::filesystem::canonical(candidate, error);
    if (error) {
        return FolderLookup{FolderLookup::Result::NotFound, nullptr};
    }
    if (!isInside(realRoot, realFile)) {
        return FolderLookup{FolderLookup::Result::Refused, nullptr};
    }
    // The resolved path has no links left; refusing one at the end keeps a link swapped in since the check
    // from leading out of the folder.
    std::unique_ptr<FileBody> file = FileBody::open(realFile, false);
    // A directory, or a file that cannot be opened, gives NotFound here.
    if (!file) {
        return FolderLookup{FolderLookup::Result::NotFound, nullptr};
    }
    return FolderLookup{FolderLookup::Result::Found, std::move(file)};
}

SentAnswer serveFolder(const std::filesystem::path& root, const RequestHead& request,
                       Connection& connection) {
    FolderLookup lookup = lookUpInFolder(root, request.path());
    // Every outcome, errors included, passes this flag to sendResponse.
    const bool headOnly = request.method == "HEAD";
    switch (lookup.result) {
    case FolderLookup::Result::Found:
        return sendResponse(connection, bodyResponse(std::move(lookup.file), request.header("Range")),
                            headOnly);
    case FolderLookup::Result::NotFound:
        return sendResponse(connection, textResponse(404, "Not found\n"), headOnly);
    case FolderLookup::Result::Refused:
        return sendResponse(connection, textResponse(403, "Forbidden\n"), headOnly);
    }
    // Reached only for a value outside the enum; returns a default SentAnswer.
    return {};
}

} // namespace http_server
