/*
 * Splits a received HTTP head into name/value entries and answers header questions from them.
 * Parse copies the head up to its first NUL or `length` bytes, then walks it one character at a
 * time, building each line and cutting it at its first space. The query methods only read the
 * entry list that Parse built, so they reflect the last Parse or Clear.
 */
#include "hivemesh/transport/net/nw_http_header_parser.h"

#include "hivemesh/transport/net/nw_http_text.h"

#include <cstring>
#include <limits>
#include <string_view>

namespace {

// The leading decimal digits of the text, or 0 when there are none or they do not fit the type.
template <class Number> Number LeadingDecimal(const char* text) {
    // A null text, as when GetHeaderValue found no header, reads as 0.
    if (text == nullptr) {
        return 0;
    }
    Number value = 0;
    for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
        const Number digit = static_cast<Number>(*p - '0');
        // The check comes before the multiply. For uint32, 429496729 followed by '6' fails because
        // 429496729 > (4294967295-6)/10 = 429496728, while a following '5' passes and gives
        // 4294967295.
        if (value > (std::numeric_limits<Number>::max() - digit) / 10) {
            return 0;
        }
        value = static_cast<Number>(value * 10 + digit);
    }
    return value;
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

bool nwCHttpHeaderParser::Parse(const std::uint8_t* data, std::uint32_t length) {
    Clear();
    if (data == nullptr) {
        return false;
    }
    const auto* text = reinterpret_cast<const char*>(data);
    // strnlen stops at `length` when no NUL comes first, so a head without a terminator is still
    // bounded.
    m_text.assign(text, strnlen(text, length));

    std::string line;
    // Characters left in `line` when the text ends had no '\n' and are dropped.
    for (const char c : m_text) {
        if (c == '\r') {
            continue;
        }
        if (c != '\n') {
            line += c;
            continue;
        }
        const std::size_t space = line.find(' ');
        if (space != std::string::npos) {
            // `received` is cut out before decoding, so the entry keeps both forms.
            const std::string received = line.substr(space + 1);
            m_entries.push_back(Entry{line.substr(0, space), nwUriDecode(received), received});
        }
        line.clear();
    }
    return true;
}

void nwCHttpHeaderParser::Clear() {
    m_entries.clear();
    m_text.clear();
}

const nwCHttpHeaderParser::Entry* nwCHttpHeaderParser::FindHeader(const char* name) const {
    if (name == nullptr) {
        return nullptr;
    }
    for (const Entry& entry : m_entries) {
        // Prefix match, so the caller's spelling matters: GetContentLength asks without the colon
        // and IsChunked with it.
        if (nwStartsWithNoCase(entry.name, name)) {
            return &entry;
        }
    }
    return nullptr;
}

const char* nwCHttpHeaderParser::GetHeaderValue(const char* name) const {
    // An empty name is refused here instead of being handed to the prefix match.
    if (name == nullptr || *name == '\0') {
        return nullptr;
    }
    const Entry* entry = FindHeader(name);
    return entry != nullptr ? entry->value.c_str() : nullptr;
}

std::uint32_t nwCHttpHeaderParser::GetStatusCode() const {
    // The status line's value is like "200 OK", whose leading digits give 200.
    return m_entries.empty() ? 0 : LeadingDecimal<std::uint32_t>(m_entries.front().value.c_str());
}

std::uint64_t nwCHttpHeaderParser::GetContentLength() const {
    return LeadingDecimal<std::uint64_t>(GetHeaderValue("Content-Length"));
}

bool nwCHttpHeaderParser::IsChunked() const {
    const char* codings = GetHeaderValue("Transfer-Encoding:");
    if (codings == nullptr) {
        return false;
    }
    const std::string_view text(codings);
    // Only the text after the last comma counts: "gzip, chunked" leaves " chunked", which is
    // trimmed to "chunked".
    const std::size_t comma = text.rfind(',');
    return nwEqualsNoCase(TrimBlanks(comma == std::string_view::npos ? text : text.substr(comma + 1)),
                          "chunked");
}

const char* nwCHttpHeaderParser::GetHeadText() const {
    return m_text.empty() ? nullptr : m_text.c_str();
}
