/*
 * Holds a request's headers and parameters until Build creates the header builder, and forwards
 * later sets straight to that builder. Build replays the stored entries in order, so the builder's
 * own replace rules decide among them.
 */
#include "hivemesh/transport/net/nw_http_request.h"

void nwCHttpRequest::SetHeader(const char* name, const char* value) {
    if (m_builder) {
        m_builder->SetHeader(name, value);
    } else {
        SetEntry(m_headers, name, value);
    }
}

void nwCHttpRequest::SetParam(const char* name, const char* value) {
    if (m_builder) {
        m_builder->SetParam(name, value);
    } else {
        SetEntry(m_params, name, value);
    }
}

void nwCHttpRequest::SetEntry(std::vector<Entry>& entries, const char* name, const char* value) {
    // Null names or values are ignored here, as the builder ignores them.
    if (name == nullptr || value == nullptr) {
        return;
    }
    const std::string_view given(name);
    for (Entry& entry : entries) {
        if (entry.first.compare(0, given.size(), given) == 0) {
            entry.second = value;
            return;
        }
    }
    entries.emplace_back(name, value);
}

bool nwCHttpRequest::Build(std::uint32_t kind, tzCString* out) {
    // m_builder also serves as the built flag: a second Build returns false before making a new
    // builder.
    if (m_builder) {
        return false;
    }
    m_builder = nwCHttpRequestHeaderBuilder::Create(kind);
    if (!m_builder) {
        return false;
    }
    for (const auto& [name, value] : m_headers) {
        m_builder->SetHeader(name.c_str(), value.c_str());
    }
    for (const auto& [name, value] : m_params) {
        m_builder->SetParam(name.c_str(), value.c_str());
    }
    m_builder->SetBodySize(m_bodySize);
    m_builder->SetTargetAsSent(m_targetAsSent);
    // The builder is kept, so later SetHeader, SetParam and BuildTrailer calls reach it.
    m_builder->Build(out);
    return true;
}

void nwCHttpRequest::BuildTrailer(tzCString* out) {
    if (m_builder) {
        m_builder->BuildTrailer(out);
    }
}
