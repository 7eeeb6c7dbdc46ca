#include "port/utf8.h"

#include <gtest/gtest.h>
#include <string>

namespace {

struct EncodeCase {
    std::uint32_t codePoint;
    std::string bytes;
};

// Each length's first and last code point, and the values that name no character.
TEST(Utf8, EachCodePointGetsItsShortestFormAndANonCharacterAQuestionMark) {
    const EncodeCase cases[] = {
        {0x00, std::string(1, '\0')},
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xD7FF, "\xED\x9F\xBF"},
        {0xD800, "?"}, // surrogates name no character
        {0xDFFF, "?"},
        {0xE000, "\xEE\x80\x80"},
        {0xD55C, "\xED\x95\x9C"}, // a Korean syllable
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x110000, "?"},
        {0xFFFFFFFF, "?"},
    };
    for (const EncodeCase& c : cases) {
        std::string out = "x";
        port::appendUtf8(out, c.codePoint);
        EXPECT_EQ(out, "x" + c.bytes) << std::hex << c.codePoint;
    }
}

} // namespace
