#pragma once

#include <string>
#include <string_view>

// Text helpers of the HTTP client: percent-encoding through utCUriCodec and ASCII case rules.

// The text percent-encoded (utCUriCodec::Encode); an empty text stays empty.
std::string nwUriEncode(const std::string& text);
// The text percent-decoded (utCUriCodec::Decode); an empty text stays empty.
std::string nwUriDecode(const std::string& text);

// A copy with 'A' to 'Z' made lower case.
std::string nwLowerAscii(std::string_view text);
// Whether `text` begins with `prefix`, ASCII letters compared without regard to case.
bool nwStartsWithNoCase(std::string_view text, std::string_view prefix);
bool nwEqualsNoCase(std::string_view a, std::string_view b);
