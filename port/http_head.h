#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace port {

// The head of one HTTP response, gathered line by line as it arrives. A new status line starts a new
// head, so interim (1xx) and redirect responses leave nothing behind.
class HttpHead {
public:
    // The longest head accepted.
    static constexpr std::size_t kMaxBytes = 64 * 1024;

    enum class LineResult { More, Complete, Malformed };

    // Takes one line as received (with its line end). Complete after the empty line that ends a final
    // (non-1xx) response's head; Malformed for a line that is neither a status line nor a header where one
    // is expected, or when the head grows past kMaxBytes.
    LineResult AddLine(const char* data, std::size_t length);

    std::uint32_t Status() const { return status_; }
    std::size_t Bytes() const { return bytes_; }
    // The last header of that name (without regard to case), blanks trimmed.
    bool Find(const std::string& name, std::string& value) const;
    // Content-Length as decimal digits only, 64 bits: 0 when missing, empty, zero, not digits or too large.
    std::uint64_t ContentLength() const;
    bool IsRedirect(std::string& location) const;

private:
    std::uint32_t status_ = 0;
    std::size_t bytes_ = 0;
    bool inHead_ = false;
    std::vector<std::pair<std::string, std::string>> headers_;
};

// Decimal digits only, as a 64-bit number; 0 for anything else, for an empty text and on overflow.
std::uint64_t ParseContentLength(const std::string& text);

// The part of the whole body that a 206 answer carries: bytes `first` to `last`, both included, of a body
// of `total` bytes (none when the server gave "*").
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::optional<std::uint64_t> total;
};

// Reads a Content-Range value "bytes <first>-<last>/<total or *>" (the unit in any letter case, decimal
// digits only, 64 bits). Nothing for any other form, for a range whose last byte comes before its first
// or lies at or past the total, and on overflow.
std::optional<ContentRange> ParseContentRange(std::string_view text);

} // namespace port
