/*
 * Checks the kernel string type. Texts of up to three characters sit in the object's own bytes,
 * and longer ones live in a separate heap block. The helpers isInline and expectText check text,
 * length and storage together, so every case also pins down where the text is kept. The tests
 * cover construction, the mode-driven Assign and Append, reuse of a block on a shorter assignment,
 * and using the string's own buffer as a source. They then cover Mid, Find, MakeLower, Compare and
 * Clear.
 */
#include "hivemesh/transport/kernel/tz_string.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>

namespace {

// Short texts live inside the object, longer ones in a heap block.
bool isInline(const tzCString& s) {
    // The buffer counts as inline when its address falls within the sizeof(s) bytes of the object
    // itself; a heap block never lies there.
    const auto* object = reinterpret_cast<const char*>(&s);
    return s.GetBuffer() >= object && s.GetBuffer() < object + sizeof(s);
}

void expectText(const tzCString& s, const std::string& text) {
    EXPECT_STREQ(s.GetBuffer(), text.c_str());
    EXPECT_EQ(s.GetLength(), text.size());
    // The storage check is tied to the length: three characters or fewer must be inline, and four
    // or more must be on the heap, so a change on either side of the threshold fails here.
    EXPECT_EQ(isInline(s), text.size() <= 3) << "storage of \"" << text << '"';
}

TEST(KernelStringTest, Constructors) {
    expectText(tzCString(), "");
    // A null pointer yields the same empty text as the default constructor rather than being read.
    expectText(tzCString(static_cast<const char*>(nullptr)), "");
    expectText(tzCString(""), "");
    expectText(tzCString("abc"), "abc");
    expectText(tzCString("abcd"), "abcd");
    expectText(tzCString('x'), "x");
    // A NUL character produces an empty text of length 0, not a one-byte text.
    expectText(tzCString('\0'), "");

    const tzCString shortText("ab");
    const tzCString longText("a longer text");
    expectText(tzCString(shortText), "ab");
    tzCString copy(longText);
    expectText(copy, "a longer text");
    // Only the long text is checked for a separate buffer, since an inline copy has its own bytes
    // by construction.
    EXPECT_NE(copy.GetBuffer(), longText.GetBuffer()) << "a copy has its own block";
}

TEST(KernelStringTest, AppendingPastThreeCharactersMovesTheTextToTheHeap) {
    tzCString s("abc");
    EXPECT_TRUE(isInline(s));
    // Appending one byte to three inline characters gives length 4, which expectText requires to
    // be on the heap.
    s += "d";
    expectText(s, "abcd");
    s += tzCString("ef");
    expectText(s, "abcdef");
}

TEST(KernelStringTest, AssignModes) {
    struct Case {
        const char* name;
        const char* initial;
        const char* source;
        std::uint32_t mode;
        std::uint32_t count;
        std::string expected;
    };
    // In Assign, any mode other than the two assign modes, including APPEND_TEXT and the value 9,
    // still discards the old text and leaves an empty string. A counted copy whose first byte is
    // NUL gives length 0, and ASSIGN_TEXT ignores count.
    const Case cases[] = {
        {"text", "xy", "hello", tzCString::ASSIGN_TEXT, 0, "hello"},
        {"text ignores count", "xy", "hello", tzCString::ASSIGN_TEXT, 2, "hello"},
        {"counted takes count bytes", "", "abcdef", tzCString::ASSIGN_COUNTED, 5, "abcde"},
        {"counted short", "a long old text", "abcdef", tzCString::ASSIGN_COUNTED, 2, "ab"},
        {"counted zero", "abc", "abcdef", tzCString::ASSIGN_COUNTED, 0, ""},
        {"counted leading NUL", "abcdef", "\0x", tzCString::ASSIGN_COUNTED, 2, ""},
        {"text leading NUL", "abcdef", "", tzCString::ASSIGN_TEXT, 0, ""},
        {"null text", "abcdef", nullptr, tzCString::ASSIGN_TEXT, 0, ""},
        {"null counted", "ab", nullptr, tzCString::ASSIGN_COUNTED, 4, ""},
        {"append mode", "abcdef", "xyz", tzCString::APPEND_TEXT, 0, ""},
        {"unknown mode", "ab", "xyz", 9, 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tzCString s(c.initial);
        s.Assign(c.source, c.mode, c.count);
        expectText(s, c.expected);
    }
}

TEST(KernelStringTest, AShorterAssignmentReusesTheBlock) {
    tzCString s("12345678");
    const char* block = s.GetBuffer();
    // "abcd" is shorter than the eight-byte text, so the same heap block is refilled; at four
    // characters it may not move inline.
    s = "abcd";
    EXPECT_EQ(s.GetBuffer(), block);
    expectText(s, "abcd");

    s = "abcdefghij"; // longer than the current text: a new block
    expectText(s, "abcdefghij");
    // Two characters fall under the threshold, so the text leaves the heap block for the inline
    // bytes.
    s = "xy";
    expectText(s, "xy");
}

TEST(KernelStringTest, AppendModes) {
    struct Case {
        const char* name;
        const char* initial;
        const char* source;
        std::uint32_t mode;
        std::uint32_t count;
        std::string expected;
    };
    // Unlike Assign, Append with a mode it does not accept (ASSIGN_TEXT or 0) keeps the old text
    // untouched, as do a null or empty source and a count of 0.
    const Case cases[] = {
        {"text stays inline", "ab", "c", tzCString::APPEND_TEXT, 0, "abc"},
        {"text to heap", "ab", "cdef", tzCString::APPEND_TEXT, 0, "abcdef"},
        {"heap to heap", "abcd", "efgh", tzCString::APPEND_TEXT, 0, "abcdefgh"},
        {"onto empty", "", "abcd", tzCString::APPEND_TEXT, 0, "abcd"},
        {"counted", "ab", "cdef", tzCString::APPEND_COUNTED, 2, "abcd"},
        {"counted zero", "abcd", "xyz", tzCString::APPEND_COUNTED, 0, "abcd"},
        {"null text", "ab", nullptr, tzCString::APPEND_TEXT, 0, "ab"},
        {"null counted", "ab", nullptr, tzCString::APPEND_COUNTED, 3, "ab"},
        {"empty text", "abcd", "", tzCString::APPEND_TEXT, 0, "abcd"},
        {"assign mode", "ab", "cd", tzCString::ASSIGN_TEXT, 0, "ab"},
        {"unknown mode", "abcdef", "cd", 0, 2, "abcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tzCString s(c.initial);
        s.Append(c.source, c.mode, c.count);
        expectText(s, c.expected);
    }
}

TEST(KernelStringTest, OwnTextAsSourceIsCopiedIntact) {
    tzCString s("abcdefgh");
    const tzCString& alias = s;
    // Assigning from a reference to itself must leave the text whole, so the old buffer cannot be
    // released before its bytes are copied.
    s = alias;
    expectText(s, "abcdefgh");

    s.Assign(s.GetBuffer() + 2, tzCString::ASSIGN_TEXT); // a shorter tail: the block is reused
    expectText(s, "cdefgh");
    s.Assign(s.GetBuffer() + 4, tzCString::ASSIGN_TEXT); // back into the inline bytes
    expectText(s, "gh");

    s += alias; // inline onto inline
    expectText(s, "ghgh");
    s += alias; // block onto block
    expectText(s, "ghghghgh");
}

TEST(KernelStringTest, Mid) {
    // The text is 0x100100 bytes long so that counts of 0x100000 and 0x100001 both lie within it;
    // only the limit on count decides those two cases.
    const tzCString longText(std::string(0x100100, 'x').c_str());
    // A counted assign is used so that all seven bytes, including the NUL at index 2 and "cdef"
    // after it, are taken as given rather than read up to the first NUL.
    const tzCString withNul = [] {
        tzCString s;
        s.Assign("ab\0cdef", tzCString::ASSIGN_COUNTED, 7);
        return s;
    }();
    struct Case {
        const char* name;
        // Cases hold references, so the sources are declared before the array and outlive it.
        const tzCString& source;
        std::uint32_t start;
        std::uint32_t count;
        std::string expected;
    };
    const tzCString abcdef("abcdef");
    // A count past the end is cut to the remaining bytes (start 1, count 100 gives five). A start
    // at or beyond the length, a count of 0 or a count above 0x100000 gives an empty result.
    // Within withNul the result stops at the NUL, yet start 3 reads the bytes behind it.
    const Case cases[] = {
        {"middle", abcdef, 2, 3, "cde"},
        {"count past the end", abcdef, 1, 100, "bcdef"},
        {"whole", abcdef, 0, 6, "abcdef"},
        {"zero count", abcdef, 2, 0, ""},
        {"start at the length", abcdef, 6, 1, ""},
        {"start beyond the length", abcdef, 7, 1, ""},
        {"count just above the limit", longText, 0, 0x100001, ""},
        {"count at the limit", longText, 0, 0x100000, std::string(0x100000, 'x')},
        {"stops at a NUL", withNul, 0, 7, "ab"},
        {"after a NUL", withNul, 3, 4, "cdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectText(c.source.Mid(c.start, c.count), c.expected);
    }
}

TEST(KernelStringTest, Find) {
    struct Case {
        const char* text;
        const char* other;
        std::int32_t expected;
    };
    // An empty pattern is found at 0, even in an empty text; a missing or longer pattern gives -1.
    const Case cases[] = {
        {"abc", "b", 1}, {"abc", "x", -1},    {"abc", "", 0},      {"", "", 0},
        {"", "a", -1},   {"abcabc", "ca", 2}, {"abc", "abcd", -1}, {"a longer text", "text", 9},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tzCString(c.text).Find(tzCString(c.other)), c.expected) << c.text << " / " << c.other;
    }
}

TEST(KernelStringTest, MakeLowerChangesOnlyAsciiCapitals) {
    // The characters next to the letter ranges in ASCII ('@' before 'A', '[' after 'Z', '`' before
    // 'a', '{' after 'z') and the bytes at or above 0x80 check that only 'A' to 'Z' change.
    tzCString s("AbC-Z@[`{09 \xC3\x84\xED\x95\x9C");
    s.MakeLower();
    expectText(s, "abc-z@[`{09 \xC3\x84\xED\x95\x9C");

    // A two-character text is lowered in its inline bytes too.
    tzCString shortText("QZ");
    shortText.MakeLower();
    expectText(shortText, "qz");
}

TEST(KernelStringTest, CompareIsBytewiseAndCaseSensitive) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    // "a" sorts above "A" because 0x61 > 0x41, and the 0xC3 byte sorts above 'z' (0x7A), so bytes
    // compare as unsigned. A prefix sorts before its longer text.
    const Case cases[] = {
        {"abc", "abc", 0}, {"abc", "abd", -1}, {"b", "a", 1}, {"a", "A", 1},
        {"ab", "abc", -1}, {"", "", 0},        {"", "a", -1}, {"\xC3\x84", "z", 1},
    };
    for (const Case& c : cases) {
        const std::int32_t result = tzCString(c.a).Compare(tzCString(c.b));
        // Compare may return any magnitude, so the result is reduced to -1, 0 or 1 before matching
        // the expected sign, and operator== must agree with a zero result.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " / " << c.b;
        EXPECT_EQ(tzCString(c.a) == tzCString(c.b), c.sign == 0) << c.a << " / " << c.b;
    }
}

TEST(KernelStringTest, ClearEmptiesShortAndLongTexts) {
    for (const char* text : {"ab", "abcdefgh"}) {
        tzCString s(text);
        s.Clear();
        expectText(s, "");
        // After Clear the string must still grow normally; four characters take it to the heap
        // again.
        s += "xyzw";
        expectText(s, "xyzw");
    }
}

} // namespace
