#pragma once

#include <cstdint>
#include <string>

namespace port {

// Appends the UTF-8 form of `codePoint`, or '?' when it names no character (a surrogate, or beyond
// U+10FFFF).
void appendUtf8(std::string& out, std::uint32_t codePoint);

} // namespace port
