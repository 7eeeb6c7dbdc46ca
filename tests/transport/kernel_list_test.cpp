/*
 * Checks the kernel's pointer list and string list. tzCList keeps the pointers it is given in
 * insertion order, answers null for an empty list or an index out of range, and on removal only
 * unlinks entries. tzCStringList fills itself from a delimited text, keeping only non-empty
 * tokens, and hands them out one at a time through a read position that a new split restarts.
 */
#include "hivemesh/transport/kernel/tz_list.h"
#include "hivemesh/transport/kernel/tz_string_list.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

TEST(KernelListTest, KeepsInsertionOrderAndAnswersNullOutOfRange) {
    int a = 1, b = 2, c = 3;
    tzCList list;
    EXPECT_EQ(list.GetHead(), nullptr);
    EXPECT_EQ(list.GetAt(0), nullptr);

    list.AddTail(&a);
    list.AddTail(&b);
    list.AddTail(&c);
    EXPECT_EQ(list.GetCount(), 3u);
    EXPECT_EQ(list.GetHead(), &a);
    EXPECT_EQ(list.GetAt(0), &a);
    EXPECT_EQ(list.GetAt(2), &c);
    // The index is signed; a negative index gets null just as one past the end does.
    EXPECT_EQ(list.GetAt(-1), nullptr);
    EXPECT_EQ(list.GetAt(3), nullptr);
}

TEST(KernelListTest, RemovingTakesOutOneEntryAndNeverTouchesTheData) {
    int a = 1, b = 2, other = 9;
    tzCList list;
    list.AddTail(&a);
    list.AddTail(&b);
    list.AddTail(&a);

    EXPECT_EQ(list.Remove(&other), nullptr);
    EXPECT_EQ(list.GetCount(), 3u);

    // With &a stored twice, only the copy nearest the head goes, so the later copy moves up to
    // index 1.
    EXPECT_EQ(list.Remove(&a), &a); // the first from the head only
    EXPECT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(list.GetAt(0), &b);
    EXPECT_EQ(list.GetAt(1), &a);

    EXPECT_EQ(list.RemoveHead(), &b);
    EXPECT_EQ(list.RemoveHead(), &a);
    EXPECT_EQ(list.RemoveHead(), nullptr);
    EXPECT_EQ(list.GetCount(), 0u);

    list.AddTail(&a);
    list.AddTail(&b);
    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_EQ(list.GetHead(), nullptr);
    // The pointed-to values are unchanged, so removal neither writes through nor frees the stored
    // pointers.
    EXPECT_EQ(a + b, 3);
}

std::vector<std::string> readAll(tzCStringList& list) {
    std::vector<std::string> texts;
    // GetNext advances the list's own read position and answers null past the last text, which
    // ends the loop.
    while (const char* text = list.GetNext()) {
        texts.emplace_back(text);
    }
    return texts;
}

TEST(KernelStringListTest, SplitKeepsOnlyNonEmptyTokens) {
    struct Case {
        const char* text;
        char delimiter;
        std::vector<std::string> expected;
    };
    // Runs of delimiters and delimiters at either end make no empty tokens; null or empty text
    // gives an empty list, and a delimiter absent from the text leaves it whole.
    const Case cases[] = {
        {";a;;b;", ';', {"a", "b"}},
        {";;;", ';', {}},
        {"", ';', {}},
        {nullptr, ';', {}},
        {"abc", ';', {"abc"}},
        {"a,b", ';', {"a,b"}},
        {"http://one/f.bin|http://two/f.bin", '|', {"http://one/f.bin", "http://two/f.bin"}},
        {"a b  c", ' ', {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text == nullptr ? "(null)" : c.text);
        tzCStringList list;
        list.Split(c.text, c.delimiter);
        EXPECT_EQ(list.GetCount(), c.expected.size());
        EXPECT_EQ(readAll(list), c.expected);
    }
}

TEST(KernelStringListTest, ReadIndexStaysPastTheEndUntilTheListIsRefilled) {
    tzCStringList list;
    list.Split("x;y", ';');
    EXPECT_STREQ(list.GetNext(), "x");
    EXPECT_STREQ(list.GetNext(), "y");
    // Past the end GetNext keeps answering null instead of wrapping round to the first text.
    EXPECT_EQ(list.GetNext(), nullptr);
    EXPECT_EQ(list.GetNext(), nullptr);

    list.Split("p;q", ';'); // a new split starts reading from the first text again
    EXPECT_STREQ(list.GetNext(), "p");

    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_EQ(list.GetNext(), nullptr);
}

} // namespace
