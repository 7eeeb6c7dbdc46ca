#pragma once

#include <cstdint>
#include <string>

// The URLs of the transport's HTTP client: http and https only.

inline constexpr std::uint32_t NW_HTTP_SCHEME_HTTP = 1;
inline constexpr std::uint32_t NW_HTTP_SCHEME_HTTPS = 3;

struct nwHttpUrl {
    std::uint32_t scheme = 0; // NW_HTTP_SCHEME_*
    std::string origin;       // the URL up to its path: "https://host:8443"
    std::string host;
    std::uint16_t port = 0;
    std::string path; // from the first '/' on, query included; empty when the URL has none
};

// Splits an http or https URL (the scheme in any letter case): the host runs to the first ':' or '/', a
// port after ':' is read like atoi and kept in 16 bits ("abc" gives 0, "70000" gives 4464), else 80 or
// 443. False for another scheme, a null URL or nothing after the scheme.
bool nwParseHttpUrl(const char* url, nwHttpUrl& out);

// The Host header's value for the URL: the host, and ":port" when the port is not the scheme's own (80
// for http, 443 for https), so that a server on another port is named as the URL names it.
std::string nwHostHeaderValue(const nwHttpUrl& url);

// How a URL's path and query go into the request line.
enum class nwHttpTarget {
    Encoded, // as the callers' URLs are written: the request builder percent-encodes each path segment and
             // each query parameter
    AsSent,  // already in the server's own form (a redirect's Location): sent as it stands, with only the
             // bytes that cannot stand in a request line (blanks, control and non-ASCII bytes) escaped and
             // a fragment left out
};

// The request target of a path in the AsSent form (see above); "/" for an empty path.
std::string nwRequestTargetAsSent(const std::string& path);

// The most redirects one request follows, as the request helper does.
inline constexpr std::uint32_t NW_HTTP_MAX_REDIRECTS = 10;

// The URL a redirect's Location leads to from `base`: an absolute http or https URL as it stands, "//host"
// with the base's scheme, "/path" on the base's origin, any other text beside the base's last path
// segment. False for an empty Location, another scheme, and a move from https to http.
bool nwResolveRedirect(const std::string& base, const std::string& location, std::string& target);
