#include "hivemesh/transport/platform/ut_uri_codec.h"

#include <cstring>
#include <string>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsUnreserved(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '*' ||
           c == '+' || c == '-' || c == '.' || c == '@' || c == '_';
}

// The value of a hexadecimal digit, or -1.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Hands out the text's length and, when asked, the text itself.
tzResult Deliver(const std::string& text, char* output, std::uint32_t* length) {
    *length = static_cast<std::uint32_t>(text.size());
    if (output != nullptr) {
        std::memcpy(output, text.c_str(), text.size() + 1);
    }
    return UT_S_OK;
}

} // namespace

tzResult utCUriCodec::Encode(const char* input, char* output, std::uint32_t* length) {
    if (input == nullptr || input[0] == '\0') {
        return UT_E_FAIL;
    }
    std::string encoded;
    for (const char* p = input; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (IsUnreserved(c)) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHexDigits[c >> 4];
            encoded += kHexDigits[c & 0x0F];
        }
    }
    return Deliver(encoded, output, length);
}

tzResult utCUriCodec::Decode(const char* input, char* output, std::uint32_t* length) {
    if (input == nullptr || input[0] == '\0') {
        return UT_E_FAIL;
    }
    const std::size_t size = std::strlen(input);
    std::string decoded;
    std::size_t i = 0;
    // An escape needs the '%' and two more characters; the last two characters are copied as they are.
    while (i + 2 < size) {
        const int high = input[i] == '%' ? HexValue(input[i + 1]) : -1;
        const int low = high >= 0 ? HexValue(input[i + 2]) : -1;
        if (low >= 0) {
            decoded += static_cast<char>(high * 16 + low);
            i += 3;
        } else {
            decoded += input[i];
            ++i;
        }
    }
    decoded.append(input + i, size - i);
    // The decoded bytes are text: an escaped zero byte ends it.
    decoded.resize(std::strlen(decoded.c_str()));
    return Deliver(decoded, output, length);
}
