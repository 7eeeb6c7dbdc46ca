/*
 * Formats GET and POST request heads from the headers and parameters collected for them. Create
 * picks the subclass, and SetHeader splits a query off a method entry into parameters. Each
 * subclass's Build writes the request line through Target, then the fixed headers through
 * FixedHeader, then RemainingHeaders. The emitted flag keeps any header from being written twice.
 * The POST builder also makes the multipart boundary, the part head and Content-Length, and
 * BuildTrailer writes the closing boundary.
 */
#include "hivemesh/transport/net/nw_http_request_header_builder.h"

#include "hivemesh/transport/net/nw_http_mime_type_map.h"
#include "hivemesh/transport/net/nw_http_text.h"
#include "hivemesh/transport/platform/plf_text.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

constexpr char kAgentName[] = "ZoltenClient";
constexpr char kDefaultAccept[] = "*/*";
constexpr char kDefaultLanguage[] = "ko";
constexpr char kDefaultConnection[] = "keep-alive";
constexpr char kPartFileName[] = "unknown";

// "http://" and the host of the web site, as the build names it.
constexpr char kDefaultReferer[] = NW_HTTP_DEFAULT_REFERER;

bool IsMethodEntry(std::string_view name) {
    // rfind(x, 0) tests x as a prefix, so any name beginning with "GET" or "POST" counts as a
    // method entry.
    return name.rfind("GET", 0) == 0 || name.rfind("POST", 0) == 0;
}

void Line(std::string& head, std::string_view name, std::string_view value) {
    head.append(name).append(": ").append(value).append("\r\n");
}

} // namespace

std::unique_ptr<nwCHttpRequestHeaderBuilder> nwCHttpRequestHeaderBuilder::Create(std::uint32_t kind) {
    switch (kind) {
    case KIND_GET:
        return std::make_unique<nwCHttpGETHeaderBuilder>();
    case KIND_POST:
        return std::make_unique<nwCHttpPOSTHeaderBuilder>();
    default:
        return nullptr;
    }
}

void nwCHttpRequestHeaderBuilder::SetHeader(const char* name, const char* value) {
    if (name == nullptr || value == nullptr) {
        return;
    }
    std::string stored = value;
    const std::size_t question = stored.find('?');
    // Only method entries are split; any other header keeps its '?' in the value.
    if (IsMethodEntry(name) && question != std::string::npos) {
        const std::string query = stored.substr(question + 1);
        stored.resize(question);
        // `start <= size` lets the piece after the last '&' through: "a=1&b" gives the parameter
        // a=1, while "b" has no '=' and is skipped.
        for (std::size_t start = 0; start <= query.size();) {
            const std::size_t end = std::min(query.find('&', start), query.size());
            const std::string piece = query.substr(start, end - start);
            const std::size_t equals = piece.find('=');
            if (equals != std::string::npos) {
                SetParam(piece.substr(0, equals).c_str(), piece.substr(equals + 1).c_str());
            }
            start = end + 1;
        }
    }
    // Names are compared whole and without case, so setting "host" replaces the value of "Host"
    // but keeps the first spelling of the name.
    if (Header* existing = FindHeader(name)) {
        existing->value = std::move(stored);
    } else {
        m_headers.push_back(Header{name, std::move(stored)});
    }
}

void nwCHttpRequestHeaderBuilder::SetParam(const char* name, const char* value) {
    if (name == nullptr || value == nullptr) {
        return;
    }
    for (auto& [paramName, paramValue] : m_params) {
        if (nwEqualsNoCase(paramName, name)) {
            paramValue = value;
            return;
        }
    }
    m_params.emplace_back(name, value);
}

nwCHttpRequestHeaderBuilder::Header* nwCHttpRequestHeaderBuilder::FindHeader(const std::string& name) {
    for (Header& header : m_headers) {
        if (nwEqualsNoCase(header.name, name)) {
            return &header;
        }
    }
    return nullptr;
}

std::string nwCHttpRequestHeaderBuilder::Target() {
    // The GET entry is looked up first, so it wins when both are set.
    Header* method = FindHeader("GET");
    if (method == nullptr) {
        method = FindHeader("POST");
    }
    // Without a method entry the path is "/".
    tzCString path("/");
    if (method != nullptr) {
        method->emitted = true;
        plf_ANSIToUTF8(tzCString(method->value.c_str()), path);
    }
    std::string target = m_targetAsSent;
    if (target.empty()) {
        const std::string_view text(path.GetBuffer(), path.GetLength());
        // Splitting at '/' and skipping empty pieces turns "//a//b/" into "/a/b". A path of only
        // slashes leaves the target empty, and it becomes "/" below.
        for (std::size_t start = 0; start <= text.size();) {
            const std::size_t end = std::min(text.find('/', start), text.size());
            if (end > start) {
                target += '/';
                target += nwUriEncode(std::string(text.substr(start, end - start)));
            }
            start = end + 1;
        }
    }
    if (target.empty()) {
        target = "/";
    }
    // A target set as sent may carry its own query, so the parameters then start with '&'.
    bool hasQuery = target.find('?') != std::string::npos;
    for (const auto& [name, value] : m_params) {
        target += hasQuery ? '&' : '?';
        target += nwUriEncode(name) + "=" + nwUriEncode(value);
        hasQuery = true;
    }
    return target;
}

void nwCHttpRequestHeaderBuilder::FixedHeader(std::string& head, const char* name, const char* defaultValue) {
    // Marking the entry emitted keeps RemainingHeaders from writing it again. A default is not
    // stored as an entry, so there is nothing to mark.
    if (Header* set = FindHeader(name)) {
        set->emitted = true;
        Line(head, name, set->value);
    } else if (defaultValue != nullptr && *defaultValue != '\0') {
        Line(head, name, defaultValue);
    }
}

void nwCHttpRequestHeaderBuilder::RemainingHeaders(std::string& head) {
    for (Header& header : m_headers) {
        if (header.emitted) {
            continue;
        }
        header.emitted = true;
        Line(head, header.name, header.name == "Cookie" ? header.value : nwUriEncode(header.value));
    }
}

void nwCHttpRequestHeaderBuilder::AppendTo(tzCString* out, const std::string& text) {
    // A null output or empty text appends nothing.
    if (out != nullptr && !text.empty()) {
        out->Append(text.data(), tzCString::APPEND_COUNTED, static_cast<std::uint32_t>(text.size()));
    }
}

void nwCHttpGETHeaderBuilder::Build(tzCString* out) {
    std::string head = "GET " + Target() + " HTTP/1.1\r\n";
    FixedHeader(head, "Accept", kDefaultAccept);
    FixedHeader(head, "Referer", kDefaultReferer);
    FixedHeader(head, "Accept-Language", kDefaultLanguage);
    FixedHeader(head, "User-Agent", kAgentName);
    // Range and Host have no default, so they are written only when set.
    FixedHeader(head, "Range", nullptr);
    FixedHeader(head, "Host", nullptr);
    FixedHeader(head, "Connection", kDefaultConnection);
    RemainingHeaders(head);
    head += "\r\n";
    AppendTo(out, head);
}

void nwCHttpGETHeaderBuilder::BuildTrailer(tzCString*) {}

nwCHttpPOSTHeaderBuilder::nwCHttpPOSTHeaderBuilder() {
    // The C library's generator, unseeded, in the range every C library gives.
    const unsigned first = static_cast<unsigned>(std::rand()) & 0x7FFF;
    const unsigned second = static_cast<unsigned>(std::rand()) & 0x7FFF;
    char numbers[17];
    // Each value is at most 0x7FFF, so "%08X" pads it to eight digits such as "00007FFF"; the 16
    // digits plus the NUL fill `numbers`.
    std::snprintf(numbers, sizeof numbers, "%08X%08X", first, second);
    // 27 dashes plus 16 digits make a 43-character boundary.
    m_boundary = std::string(27, '-') + numbers;
}

std::string nwCHttpPOSTHeaderBuilder::PartHead() const {
    std::string part = "--" + m_boundary + "\r\n";
    // Without a body the part has only its boundary line, with no Content-Disposition or
    // Content-Type.
    if (BodySize() > 0) {
        part += "Content-Disposition: form-data; name=attach_file; filename=";
        part += kPartFileName;
        part += "\r\nContent-Type: ";
        part += nwCHttpMimeTypeMap::GetInstance().ContentTypeOf(kPartFileName);
        part += "\r\n";
    }
    return part;
}

std::string nwCHttpPOSTHeaderBuilder::Trailer() const {
    return "\r\n--" + m_boundary + "--\r\n";
}

void nwCHttpPOSTHeaderBuilder::Build(tzCString* out) {
    const std::string part = PartHead();
    char contentLength[24];
    // Content-Length counts the part head, the "\r\n" that ends it (the 2), the body and the
    // trailer, which is 4 + 43 + 4 = 51 bytes: everything after the head's empty line.
    std::snprintf(contentLength, sizeof contentLength, "%" PRIu64,
                  part.size() + 2 + BodySize() + Trailer().size());
    const std::string contentType = "multipart/form-data; boundary=" + m_boundary;

    std::string head = "POST " + Target() + " HTTP/1.1\r\n";
    FixedHeader(head, "Accept", kDefaultAccept);
    FixedHeader(head, "Referer", kDefaultReferer);
    FixedHeader(head, "Accept-Language", kDefaultLanguage);
    FixedHeader(head, "Content-Type", contentType.c_str());
    FixedHeader(head, "User-Agent", kAgentName);
    FixedHeader(head, "Host", nullptr);
    // With no body FixedHeader is not called, so only a Content-Length the caller set goes out,
    // among the remaining headers.
    if (BodySize() > 0) {
        FixedHeader(head, "Content-Length", contentLength);
    }
    FixedHeader(head, "Connection", kDefaultConnection);
    RemainingHeaders(head);
    // The part head follows the head's empty line and ends with its own empty line. The body is
    // sent after this text, and BuildTrailer closes it.
    head += "\r\n" + part + "\r\n";
    AppendTo(out, head);
}

void nwCHttpPOSTHeaderBuilder::BuildTrailer(tzCString* out) {
    AppendTo(out, Trailer());
}
