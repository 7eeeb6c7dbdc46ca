#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The head of a received HTTP message (everything up to and including its empty line) as an ordered list
// of entries, and the answers the HTTP client layer asks of it. The parser never sees body bytes and
// reports no errors: what it cannot read it leaves out.
//
// - Lines end at '\n'; every '\r' is dropped wherever it stands; text after the last '\n' is no line. The
//   head ends at its first NUL byte.
// - An entry is a line cut at its first space: the name keeps its colon ("Content-Length:"), the value is
//   the rest (further spaces included), percent-decoded; the rest as received is kept beside it. A line
//   without a space (an empty line, or a header written "Content-Length:12") gives no entry. The status line
//   gives the entry {"HTTP/1.1", "200 OK"}.
// - A header is found by the first entry whose name begins with the asked name, without regard to case:
//   "content-length" finds "Content-Length:", and so would an earlier "Content-Length-Range:".
// - Numbers are the leading decimal digits of a value; none, or more than the type holds, reads as 0.
//
// Threads: one parser belongs to one HTTP client layer, on the library thread.
class nwCHttpHeaderParser {
public:
    struct Entry {
        std::string name;
        std::string value;
        std::string received; // the value as it came, not decoded
    };

    // Clears the parser, then reads the head. False, leaving the parser cleared, for null data.
    bool Parse(const std::uint8_t* data, std::uint32_t length);
    void Clear();

    // The first entry whose name begins with `name` (see above); null when none does or the name is null.
    const Entry* FindHeader(const char* name) const;
    // The value of FindHeader; null for a null or empty name or no match.
    const char* GetHeaderValue(const char* name) const;
    // The leading digits of the first entry's value; 0 without entries.
    std::uint32_t GetStatusCode() const;
    // The leading digits of the "Content-Length" value; 0 without one.
    std::uint64_t GetContentLength() const;
    // Whether the body comes in chunks: the last coding that Transfer-Encoding names is "chunked".
    bool IsChunked() const;
    // The head as received, up to its first NUL; null when that is empty.
    const char* GetHeadText() const;

    const std::vector<Entry>& Entries() const { return m_entries; }

private:
    std::vector<Entry> m_entries; // in the order of the lines
    std::string m_text;
};
