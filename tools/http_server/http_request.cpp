/*
 * Parses the text of a request head into a RequestHead and decides whether its connection may
 * carry another request. parseRequestHead takes the request line with nextLine, cuts it at its
 * first and last space into method, target and version, checks each, then reads "name: value"
 * lines until an empty line or the end of the text. Header lookups, the body check and the search
 * for Connection tokens all compare names through equalsIgnoringCase, and keepsConnectionOpen
 * combines the body check, the version and those tokens.
 */
#include "tools/http_server/http_request.h"

#include <algorithm>
#include <cctype>

namespace http_server {

namespace {

// std::ranges::equal also compares lengths, so "Host" never equals "Hosts"; each char goes through
// unsigned char because std::tolower of a negative value is undefined.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// Only spaces and tabs count as blanks; an all-blank text comes back empty.
std::string_view trim(std::string_view text) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Used for methods and header names, so "Bad Name" (a space) or an empty name fails.
bool isToken(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return std::isgraph(static_cast<unsigned char>(c)) && c != ':';
    });
}

// Splits off the next line; a line ends with "\n", an optional "\r" before it is dropped.
std::string_view nextLine(std::string_view& text) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a "\n", substr(0, npos) takes the whole rest and text becomes empty, so the last
    // line needs no terminator.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

// A request target may carry raw UTF-8 bytes; spaces and control characters end it.
bool isTarget(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte != 0x7F;
    });
}

// Whether a comma-separated list of a Connection header holds `token`.
bool listsToken(std::string_view list, std::string_view token) {
    // For "keep-alive, Close" and token "close": the first piece fails, the list becomes " Close",
    // and its trimmed piece matches; empty pieces from ",," never match a non-empty token.
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        if (equalsIgnoringCase(trim(list.substr(0, comma)), token)) {
            return true;
        }
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    }
    return false;
}

// Every Connection header is searched, not only the first.
bool namesConnectionOption(const RequestHead& request, std::string_view token) {
    return std::ranges::any_of(request.headers, [token](const auto& entry) {
        return equalsIgnoringCase(entry.first, "Connection") && listsToken(entry.second, token);
    });
}

} // namespace

std::optional<std::string> RequestHead::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::size_t RequestHead::headerCount(std::string_view name) const {
    return static_cast<std::size_t>(std::ranges::count_if(
        headers, [name](const auto& entry) { return equalsIgnoringCase(entry.first, name); }));
}

// "/a/b?x=1#f" gives "/a/b"; with neither character, find returns npos and the whole target is
// kept.
std::string RequestHead::path() const {
    return target.substr(0, target.find_first_of("?#"));
}

std::optional<RequestHead> parseRequestHead(std::string_view text) {
    RequestHead head;
    const std::string_view requestLine = nextLine(text);
    const std::size_t firstSpace = requestLine.find(' ');
    const std::size_t lastSpace = requestLine.rfind(' ');
    // "GET /a b HTTP/1.1" would make the target "/a b", which isTarget then refuses; a line with a
    // single space has both finds equal and is refused.
    if (firstSpace == std::string_view::npos || firstSpace == lastSpace) {
        return std::nullopt;
    }
    head.method = requestLine.substr(0, firstSpace);
    head.target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    head.version = requestLine.substr(lastSpace + 1);
    if (!isToken(head.method) || !isTarget(head.target) || !head.version.starts_with("HTTP/")) {
        return std::nullopt;
    }
    while (!text.empty()) {
        const std::string_view line = nextLine(text);
        if (line.empty()) {
            break;
        }
        const std::size_t colon = line.find(':');
        // The name ends at the first colon, so "Host: a:b" keeps "a:b" as its value; a blank
        // before the colon, or a line starting with a blank, fails isToken.
        if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) {
            return std::nullopt;
        }
        head.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
    }
    return head;
}

bool keepsConnectionOpen(const RequestHead& request) {
    // Values are trimmed, so " 0" counts as no body, but "00" counts as one.
    const bool announcesBody = std::ranges::any_of(request.headers, [](const auto& entry) {
        return (equalsIgnoringCase(entry.first, "Content-Length") && entry.second != "0") ||
               equalsIgnoringCase(entry.first, "Transfer-Encoding");
    });
    if (announcesBody) {
        return false;
    }
    if (request.version == "HTTP/1.1") {
        return !namesConnectionOption(request, "close");
    }
    // Any other version, such as "HTTP/2", always closes.
    return request.version == "HTTP/1.0" && namesConnectionOption(request, "keep-alive");
}

} // namespace http_server
