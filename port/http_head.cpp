/*
 * Parses an HTTP response head line by line and reads Content-Length and Content-Range values.
 * AddLine needs a status line to start a head, then takes header lines until the empty line; a
 * head below 200 ends with More, so the next status line starts over and clears the headers. Find
 * searches the headers from the back, and ContentLength and IsRedirect both go through it. The
 * parsers accept decimal digits only and give 0 or nothing rather than a partial value.
 */
#include "port/http_head.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <string_view>

namespace port {

namespace {

// Only blanks are taken off the front, but the line end too off the back, so a bare "\r\n" trims
// to empty and marks the end of the head.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// "HTTP/1.1 200 OK": the three-digit code, or 0 when the line is no status line.
std::uint32_t ParseStatusLine(std::string_view line) {
    // For "HTTP/1.1 200 OK" the first space is at 8, the digits sit at 9 to 11, and index 12 must
    // end the line or be a space, so "HTTP/1.1 2000" gives 0.
    if (line.substr(0, 5) != "HTTP/")
        return 0;
    const auto space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4)
        return 0;
    std::uint32_t code = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(line[i])))
            return 0;
        code = code * 10 + static_cast<std::uint32_t>(line[i] - '0');
    }
    if (line.size() > space + 4 && line[space + 4] != ' ')
        return 0;
    return code >= 100 ? code : 0;
}

// A run of decimal digits that fits in 64 bits and makes up the whole text.
std::optional<std::uint64_t> ParseDigits(std::string_view text) {
    // The digit check turns away what from_chars would stop early on; from_chars itself reports a
    // value past 64 bits as an error.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

HttpHead::LineResult HttpHead::AddLine(const char* data, std::size_t length) {
    const std::string_view line = Trim(std::string_view(data, length));
    // Outside a head only a status line is accepted, and the byte count restarts with it.
    if (!inHead_) {
        const std::uint32_t status = ParseStatusLine(line);
        if (status == 0)
            return LineResult::Malformed;
        status_ = status;
        bytes_ = length;
        headers_.clear();
        inHead_ = true;
        return LineResult::More;
    }
    bytes_ += length;
    // The count includes each line's end as received, so kMaxBytes bounds the raw head, status
    // line included.
    if (bytes_ > kMaxBytes)
        return LineResult::Malformed;
    if (line.empty()) {
        inHead_ = false;
        // A 1xx head closes here without Complete; the line after it must be a new status line.
        return status_ >= 200 ? LineResult::Complete : LineResult::More;
    }
    const auto colon = line.find(':');
    // A colon at 0 would leave an empty name.
    if (colon == std::string_view::npos || colon == 0)
        return LineResult::Malformed;
    headers_.emplace_back(std::string(Trim(line.substr(0, colon))),
                          std::string(Trim(line.substr(colon + 1))));
    return LineResult::More;
}

bool HttpHead::Find(const std::string& name, std::string& value) const {
    // Searching from the back makes the last of repeated headers win.
    const auto found = std::find_if(headers_.rbegin(), headers_.rend(),
                                    [&](const auto& header) { return SameName(header.first, name); });
    if (found == headers_.rend())
        return false;
    value = found->second;
    return true;
}

std::uint64_t HttpHead::ContentLength() const {
    std::string text;
    return Find("Content-Length", text) ? ParseContentLength(text) : 0;
}

bool HttpHead::IsRedirect(std::string& location) const {
    switch (status_) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
        return Find("Location", location) && !location.empty();
    default:
        return false;
    }
}

std::uint64_t ParseContentLength(const std::string& text) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    if (text.empty())
        return 0;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return 0;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // This tests value * 10 + digit <= kMax without overflowing: with value
        // 1844674407370955161, digit 5 passes and gives kMax, while digit 6 is refused.
        if (value > (kMax - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    // kMax itself also yields 0, so 0 is the one answer for every unusable text.
    return value == kMax ? 0 : value;
}

std::optional<ContentRange> ParseContentRange(std::string_view text) {
    constexpr std::string_view kUnit = "bytes";
    text = Trim(text);
    if (!SameName(text.substr(0, kUnit.size()), kUnit))
        return std::nullopt;
    text.remove_prefix(kUnit.size());
    const std::string_view spec = Trim(text);
    // Trim removed nothing, so no blank followed the unit: "bytes0-9/10" is refused.
    if (spec.size() == text.size())
        return std::nullopt; // no blank after the unit
    const std::size_t dash = spec.find('-');
    const std::size_t slash = spec.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    const std::optional<std::uint64_t> first = ParseDigits(spec.substr(0, dash));
    const std::optional<std::uint64_t> last = ParseDigits(spec.substr(dash + 1, slash - dash - 1));
    const std::string_view totalText = spec.substr(slash + 1);
    // "bytes 0-99/100" passes; "bytes 0-99/99" is refused below, since the last byte must lie
    // before the total.
    if (!first || !last || *last < *first)
        return std::nullopt;
    ContentRange range{*first, *last, std::nullopt};
    if (totalText != "*") {
        range.total = ParseDigits(totalText);
        if (!range.total || *last >= *range.total)
            return std::nullopt;
    }
    return range;
}

} // namespace port
