/*
 * Text helpers for the HTTP client. Percent-encoding and percent-decoding go through a pair of
 * utCUriCodec calls: the first sizes the output and the second fills it. The case-insensitive
 * checks fold only ASCII 'A' to 'Z' and leave every other byte, non-ASCII ones included, as it is.
 */
#include "hivemesh/transport/net/nw_http_text.h"

#include "hivemesh/transport/platform/ut_uri_codec.h"

#include <cstdint>

namespace {

using CodecCall = tzResult (utCUriCodec::*)(const char*, char*, std::uint32_t*);

// Asks the codec for the length, then for the text; a refused input stays as it was.
std::string RunCodec(CodecCall call, const std::string& text) {
    utCUriCodec codec;
    std::uint32_t length = 0;
    // With a null buffer the call only reports the needed length in `length`, and that length
    // sizes the result string below.
    if (tzFailed((codec.*call)(text.c_str(), nullptr, &length))) {
        return text;
    }
    std::string result(length, '\0');
    (codec.*call)(text.c_str(), result.data(), &length);
    return result;
}

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::string nwUriEncode(const std::string& text) {
    return RunCodec(&utCUriCodec::Encode, text);
}

std::string nwUriDecode(const std::string& text) {
    return RunCodec(&utCUriCodec::Decode, text);
}

std::string nwLowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = LowerAscii(c);
    }
    return lower;
}

bool nwStartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && nwEqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool nwEqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}
