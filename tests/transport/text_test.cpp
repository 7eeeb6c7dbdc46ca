#include "hivemesh/transport/platform/plf_text.h"
#include "hivemesh/transport/platform/ut_uri_codec.h"

#include <gmock/gmock.h>
#include <string>
#include <vector>

namespace {

// The codec's answer for a text: the result code, the length handed out, and the text written into a
// buffer of that length + 1.
struct Coded {
    tzResult result;
    std::uint32_t length;
    std::string text;
};

Coded Apply(tzResult (utCUriCodec::*operation)(const char*, char*, std::uint32_t*), const char* input) {
    utCUriCodec codec;
    Coded coded{0, 0xFFFF, ""};
    coded.result = (codec.*operation)(input, nullptr, &coded.length);
    if (coded.result == UT_S_OK) {
        std::vector<char> buffer(coded.length + 1, '#');
        EXPECT_EQ((codec.*operation)(input, buffer.data(), &coded.length), UT_S_OK);
        EXPECT_EQ(buffer[coded.length], '\0');
        coded.text.assign(buffer.data(), coded.length);
    }
    return coded;
}

// Encoding copies only the unreserved bytes; decoding turns escapes into bytes, but never a '%' in one of
// the last two places, never '+' into a space, and ends the text at a decoded zero byte.
TEST(UriCodec, EncodesAndDecodes) {
    const auto encode = &utCUriCodec::Encode;
    const auto decode = &utCUriCodec::Decode;
    const struct {
        tzResult (utCUriCodec::*operation)(const char*, char*, std::uint32_t*);
        const char* input;
        std::string output;
    } cases[] = {
        {encode, "a b/c~d", "a%20b%2Fc%7Ed"},
        {encode, "Az09.-_+*@", "Az09.-_+*@"},
        {encode, "100%", "100%25"},
        {encode, "\xED\x95\x9C", "%ED%95%9C"}, // every byte of 0x80 and above
        {encode, "?&=#", "%3F%26%3D%23"},
        {decode, "%41%4a%4A", "AJJ"},
        {decode, "%4G", "%4G"},
        {decode, "ab%4", "ab%4"},
        {decode, "%41%", "A%"},
        {decode, "a+b", "a+b"},
        {decode, "a%00b", "a"},
        {decode, "%%41", "%A"}, // a '%' without two digits is copied, and the walk goes on after it
        {decode, "%ED%95%9C", "\xED\x95\x9C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const Coded coded = Apply(c.operation, c.input);
        EXPECT_EQ(coded.result, UT_S_OK);
        EXPECT_EQ(coded.text, c.output);
        EXPECT_EQ(coded.length, c.output.size());
    }
}

TEST(UriCodec, NoTextFailsAndLeavesTheLengthAlone) {
    for (const auto operation : {&utCUriCodec::Encode, &utCUriCodec::Decode}) {
        for (const char* input : {static_cast<const char*>(nullptr), ""}) {
            const Coded coded = Apply(operation, input);
            EXPECT_EQ(coded.result, UT_E_FAIL);
            EXPECT_EQ(coded.length, 0xFFFFu);
        }
    }
}

// The "ANSI" code set is the locale's; a test sets it to reach the legacy ones.
class TextConversion : public testing::Test {
protected:
    void TearDown() override { plf_SetAnsiCodeSetForTesting(""); }

    static std::string ToAnsi(const std::string& utf8) {
        tzCString out("left over");
        EXPECT_EQ(plf_UTF8ToANSI(tzCString(utf8.c_str()), out), PLF_S_OK);
        return out.GetBuffer();
    }

    static std::string ToUtf8(const std::string& ansi) {
        tzCString out("left over");
        EXPECT_EQ(plf_ANSIToUTF8(tzCString(ansi.c_str()), out), PLF_S_OK);
        return out.GetBuffer();
    }
};

TEST_F(TextConversion, Utf8LocaleKeepsValidTextAndReplacesBrokenSequences) {
    plf_SetAnsiCodeSetForTesting("UTF-8");
    const std::string korean = "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4"; // "한국어"
    EXPECT_EQ(ToAnsi(korean), korean);
    EXPECT_EQ(ToUtf8(korean), korean);
    EXPECT_EQ(ToAnsi("plain/path?q=1"), "plain/path?q=1");
    EXPECT_EQ(ToAnsi(""), "");
    // A stray continuation byte, a cut-off sequence and an over-long form each become U+FFFD.
    EXPECT_EQ(ToAnsi("a\x80"
                     "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(ToAnsi("a\xED\x95"), "a\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(ToUtf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    // A literal U+FFFD is valid text.
    EXPECT_EQ(ToAnsi("\xEF\xBF\xBD"), "\xEF\xBF\xBD");
}

TEST_F(TextConversion, LegacyCodeSetsGetTheirFormOrTheDefaultCharacter) {
    const std::string korean = "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4"; // "한국어"
    plf_SetAnsiCodeSetForTesting("CP949");
    EXPECT_EQ(ToAnsi(korean), "\xC7\xD1\xB1\xB9\xBE\xEE");
    EXPECT_EQ(ToUtf8("\xC7\xD1\xB1\xB9\xBE\xEE"), korean);
    EXPECT_EQ(ToUtf8("x\xC7"), "x\xEF\xBF\xBD"); // a lead byte without its trail byte

    plf_SetAnsiCodeSetForTesting("ISO-8859-1");
    EXPECT_EQ(ToAnsi("caf\xC3\xA9 " + korean), "caf\xE9 ???");
    EXPECT_EQ(ToUtf8("caf\xE9"), "caf\xC3\xA9");
}

TEST_F(TextConversion, CAndPosixLocalesCountAsUtf8) {
    plf_SetAnsiCodeSetForTesting("");
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(plf_GetAnsiCodeSet(), "UTF-8");
    setenv("LC_ALL", "C.UTF-8", 1);
    EXPECT_EQ(plf_GetAnsiCodeSet(), "UTF-8");
    unsetenv("LC_ALL");
}

} // namespace
