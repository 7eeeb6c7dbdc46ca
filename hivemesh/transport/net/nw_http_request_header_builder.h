#pragma once

#include "hivemesh/transport/kernel/tz_string.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Writes the head of one request of the HTTP client layer: a GET, or a multipart POST with one part. The
// layer collects the request's headers and parameters, copies them into a builder of the right kind and
// lets it write the head; every line ends with "\r\n".
//
// - The request path is the value of a header entry named "GET" or "POST"; that entry never becomes a
//   header line. Setting it with a '?' in the value keeps the text before the '?' as the path and adds the
//   query's name=value pairs (as they stand) as parameters.
// - The target is the path cut at '/', empty segments dropped, each segment converted to UTF-8 and
//   percent-encoded; then '?' and the parameters, names and values percent-encoded as stored. No
//   segment gives "/". A target set as sent (SetTargetAsSent) stands in place of the path as it is, with
//   the parameters after it ('&' when it has a query already).
// - Fixed headers come first, in a fixed order, with the value set for them or a default (a fixed header
//   without either is left out); then every other header in the order it was set, its value
//   percent-encoded except a "Cookie" value.
// - Header and parameter names are compared whole, without regard to case; setting one again replaces
//   its value.
//
// Threads: a builder belongs to one request of one HTTP client layer, on the library thread.
class nwCHttpRequestHeaderBuilder {
public:
    static constexpr std::uint32_t KIND_GET = 1;
    static constexpr std::uint32_t KIND_POST = 2;

    // A new builder of the kind; null for any other kind.
    static std::unique_ptr<nwCHttpRequestHeaderBuilder> Create(std::uint32_t kind);

    virtual ~nwCHttpRequestHeaderBuilder() = default;
    nwCHttpRequestHeaderBuilder(const nwCHttpRequestHeaderBuilder&) = delete;
    nwCHttpRequestHeaderBuilder& operator=(const nwCHttpRequestHeaderBuilder&) = delete;

    // Add or replace; null names or values are ignored.
    void SetHeader(const char* name, const char* value);
    void SetParam(const char* name, const char* value);
    // The size of the body that follows a POST head.
    void SetBodySize(std::uint64_t size) { m_bodySize = size; }
    // A request target in its final form (nwRequestTargetAsSent), written in place of the path.
    void SetTargetAsSent(const std::string& target) { m_targetAsSent = target; }

    // Appends the head to `out`.
    virtual void Build(tzCString* out) = 0;
    // Appends what follows the body to `out`.
    virtual void BuildTrailer(tzCString* out) = 0;

protected:
    nwCHttpRequestHeaderBuilder() = default;

    // The request line's target (marks the method entry written).
    std::string Target();
    // "name: value" of a fixed header: the value set for it (marked written) or the default; nothing when
    // it has neither.
    void FixedHeader(std::string& head, const char* name, const char* defaultValue);
    // Every header not written yet, in order.
    void RemainingHeaders(std::string& head);
    std::uint64_t BodySize() const { return m_bodySize; }

    static void AppendTo(tzCString* out, const std::string& text);

private:
    struct Header {
        std::string name;
        std::string value;
        bool emitted = false;
    };

    Header* FindHeader(const std::string& name);

    std::vector<Header> m_headers;
    std::vector<std::pair<std::string, std::string>> m_params;
    std::uint64_t m_bodySize = 0;
    std::string m_targetAsSent; // empty: the target is made from the path
};

// The head of a GET: request line, Accept, Referer, Accept-Language, User-Agent, Range, Host, Connection,
// the other headers, the empty line. Nothing follows the body.
class nwCHttpGETHeaderBuilder final : public nwCHttpRequestHeaderBuilder {
public:
    void Build(tzCString* out) override;
    void BuildTrailer(tzCString* out) override;
};

// The head of a multipart POST of one part: request line, Accept, Referer, Accept-Language, Content-Type
// (multipart/form-data with the builder's boundary), User-Agent, Host, Content-Length (with a body: every
// byte after the head's empty line), Connection, the other headers, the empty line, then the part's own
// head. The trailer closes the part with the boundary.
class nwCHttpPOSTHeaderBuilder final : public nwCHttpRequestHeaderBuilder {
public:
    // Makes the boundary: 27 dashes and two pseudo-random numbers as eight hexadecimal digits each.
    nwCHttpPOSTHeaderBuilder();

    void Build(tzCString* out) override;
    void BuildTrailer(tzCString* out) override;

private:
    std::string PartHead() const;
    std::string Trailer() const;

    std::string m_boundary;
};
