/*
 * Splits http and https URLs into scheme, origin, host, port and path, and builds from them what a
 * request needs: the Host header, a request target escaped for the request line, and the URL a
 * redirect's Location leads to. nwResolveRedirect parses the base, joins the Location to it
 * according to the Location's form, then parses the result again, so any target it gives is one
 * that nwParseHttpUrl accepts.
 */
#include "hivemesh/transport/net/nw_http_url.h"

#include "hivemesh/transport/net/nw_http_text.h"

#include <cctype>
#include <string_view>

namespace {

constexpr std::string_view kHttpPrefix = "http://";
constexpr std::string_view kHttpsPrefix = "https://";

// atoi's reading of a port, kept in 16 bits: blanks, a sign, then digits.
std::uint16_t ReadPort(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    std::uint32_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        // Masking at each digit keeps the value below 65536 and gives the same as reducing the
        // whole number: "70000" gives 4464. A leading '-' then gives 65536 minus that, so "-1"
        // gives 65535.
        value = (value * 10 + static_cast<std::uint32_t>(text[at] - '0')) & 0xFFFF;
    }
    return static_cast<std::uint16_t>(negative ? 0x10000 - value : value);
}

// Whether the text starts with a URI scheme and its colon ("ftp:", "HTTP:").
bool HasScheme(std::string_view text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) {
        return false;
    }
    for (const char c : text) {
        if (c == ':') {
            return true;
        }
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return false;
}

} // namespace

bool nwParseHttpUrl(const char* url, nwHttpUrl& out) {
    if (url == nullptr) {
        return false;
    }
    const std::string_view text(url);
    std::size_t prefix = 0;
    std::uint32_t scheme = 0;
    std::uint16_t port = 0;
    if (nwStartsWithNoCase(text, kHttpPrefix)) {
        prefix = kHttpPrefix.size();
        scheme = NW_HTTP_SCHEME_HTTP;
        port = 80;
    } else if (nwStartsWithNoCase(text, kHttpsPrefix)) {
        prefix = kHttpsPrefix.size();
        scheme = NW_HTTP_SCHEME_HTTPS;
        port = 443;
    } else {
        return false;
    }
    const std::string_view rest = text.substr(prefix);
    if (rest.empty()) {
        return false;
    }
    const std::size_t slash = rest.find('/');
    const std::string_view hostAndPort = rest.substr(0, slash);
    const std::size_t colon = hostAndPort.find(':');
    out.scheme = scheme;
    out.origin = std::string(text.substr(0, prefix + hostAndPort.size()));
    out.host = std::string(hostAndPort.substr(0, colon));
    out.port = colon == std::string_view::npos ? port : ReadPort(hostAndPort.substr(colon + 1));
    out.path = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
    return true;
}

bool nwResolveRedirect(const std::string& base, const std::string& location, std::string& target) {
    nwHttpUrl from;
    if (location.empty() || !nwParseHttpUrl(base.c_str(), from)) {
        return false;
    }
    std::string resolved;
    if (HasScheme(location)) {
        resolved = location;
    } else if (location.rfind("//", 0) == 0) {
        resolved = (from.scheme == NW_HTTP_SCHEME_HTTPS ? "https:" : "http:") + location;
    } else if (location.front() == '/') {
        resolved = from.origin + location;
    } else {
        // The query is cut before the last '/' is sought, so base path "/a/b?x=/y" with Location
        // "c" gives origin + "/a/c", and an empty base path gives origin + "/c".
        const std::string path = from.path.substr(0, from.path.find('?'));
        const std::size_t lastSlash = path.rfind('/');
        resolved =
            from.origin + (lastSlash == std::string::npos ? "/" : path.substr(0, lastSlash + 1)) + location;
    }
    nwHttpUrl to;
    if (!nwParseHttpUrl(resolved.c_str(), to) ||
        (from.scheme == NW_HTTP_SCHEME_HTTPS && to.scheme == NW_HTTP_SCHEME_HTTP)) {
        return false;
    }
    target = resolved;
    return true;
}

std::string nwHostHeaderValue(const nwHttpUrl& url) {
    const std::uint16_t defaultPort = url.scheme == NW_HTTP_SCHEME_HTTPS ? 443 : 80;
    // An http URL on port 8080 gives "host:8080"; on port 80 it gives just "host".
    return url.port == defaultPort ? url.host : url.host + ":" + std::to_string(url.port);
}

std::string nwRequestTargetAsSent(const std::string& path) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string target;
    for (const char c : path.substr(0, path.find('#'))) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes up to and including the space, and bytes from DEL upward, become %XX in upper-case
        // hex: a space gives "%20", byte 0xC3 gives "%C3".
        if (byte <= 0x20 || byte >= 0x7F) {
            target += '%';
            target += kHexDigits[byte >> 4];
            target += kHexDigits[byte & 0x0F];
        } else {
            target += c;
        }
    }
    // A path that is empty, or only a fragment such as "#top", becomes "/".
    return target.empty() ? "/" : target;
}
