// The response head parser fed line by line, as libcurl hands a head over, then asked what a request asks
// of it, Content-Range included. A redirect's Location is resolved against an http and an https URL, and the
// rules that a followed redirect must keep are checked.

#include "fuzz/require.h"
#include "port/http_head.h"
#include "port/http_url.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace {

using fuzz_support::Require;

// Content-Length as std::from_chars reads it, with the head's rules: digits only, and the largest value
// stands for an overflow.
std::uint64_t ReferenceContentLength(const std::string& text) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || stop != end)
        return 0;
    return value == std::numeric_limits<std::uint64_t>::max() ? 0 : value;
}

void CheckRedirect(const std::string& base, const std::string& location) {
    port::HttpUrl from;
    Require(port::ParseHttpUrl(base, from) == port::HttpError::None, "the base URL parses");
    port::HttpUrl to;
    if (port::ResolveRedirect(from, location, to) != port::HttpError::None)
        return;
    Require(!from.secure || to.secure, "no redirect from https to http");
    port::HttpUrl again;
    Require(port::ParseHttpUrl(to.text, again) == port::HttpError::None, "a resolved redirect parses again");
    Require(again.host == to.host && again.secure == to.secure, "a resolved redirect keeps host and scheme");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    port::HttpHead head;
    port::HttpHead::LineResult result = port::HttpHead::LineResult::More;
    for (std::size_t start = 0; start < size && result == port::HttpHead::LineResult::More;) {
        const void* lineEnd = std::memchr(text + start, '\n', size - start);
        const std::size_t end =
            lineEnd ? static_cast<std::size_t>(static_cast<const char*>(lineEnd) - text) + 1 : size;
        result = head.AddLine(text + start, end - start);
        start = end;
    }
    if (result != port::HttpHead::LineResult::Complete)
        return 0;

    Require(head.Status() >= 200 && head.Status() <= 999, "a complete head has a final three-digit status");
    std::string contentLength;
    Require(head.ContentLength() ==
                (head.Find("content-length", contentLength) ? ReferenceContentLength(contentLength) : 0),
            "Content-Length is the decimal number of its digits");
    std::string contentRange;
    if (head.Find("content-range", contentRange)) {
        if (const std::optional<port::ContentRange> range = port::ParseContentRange(contentRange)) {
            Require(range->first <= range->last, "a range ends at or after its first byte");
            Require(!range->total || range->last < *range->total, "a range ends before its total");
        }
    }
    std::string location;
    if (head.IsRedirect(location)) {
        CheckRedirect("http://content.example/GAMEINSTALL/filelist.txt", location);
        CheckRedirect("https://content.example:8443/a/b?c=d", location);
    }
    return 0;
}
