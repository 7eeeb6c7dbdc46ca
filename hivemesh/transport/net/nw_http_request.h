#pragma once

#include "hivemesh/transport/kernel/tz_string.h"
#include "hivemesh/transport/net/nw_http_request_header_builder.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The request of one HTTP client layer: the headers and query parameters collected before the head is
// written, then the builder that wrote it. A layer sends one request: once the head was built, building
// again writes nothing.
//
// Before the head is built an entry is replaced when its name begins with the name given (letter case
// counts: setting "Host" replaces an earlier "Hostname"); afterwards the calls go to the builder.
//
// Threads: the library thread, like its layer.
class nwCHttpRequest {
public:
    void SetHeader(const char* name, const char* value);
    void SetParam(const char* name, const char* value);
    void SetBodySize(std::uint64_t size) { m_bodySize = size; }
    // The request target as it is to be sent (see nwCHttpRequestHeaderBuilder::SetTargetAsSent); empty
    // for the one made from the path.
    void SetTargetAsSent(const std::string& target) { m_targetAsSent = target; }

    // Makes the builder of the kind, hands it every header and parameter in order and the body size, and
    // appends the head to `out`. False, writing nothing, when the head was built already or the kind is
    // unknown.
    bool Build(std::uint32_t kind, tzCString* out);
    // What follows a POST body (nothing before the head was built).
    void BuildTrailer(tzCString* out);

private:
    using Entry = std::pair<std::string, std::string>;

    // Replaces the value of the first entry whose name begins with `name`, or appends one.
    static void SetEntry(std::vector<Entry>& entries, const char* name, const char* value);

    std::unique_ptr<nwCHttpRequestHeaderBuilder> m_builder;
    std::uint64_t m_bodySize = 0;
    std::string m_targetAsSent;
    std::vector<Entry> m_headers;
    std::vector<Entry> m_params;
};
