#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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

} // namespace port
