/*
 * Checks the text helpers against tables of inputs and the exact strings they must give, including
 * the points where a unit changes and the values past the largest unit. Each row's input is
 * streamed into a failing expectation so the row can be found.
 */
#include "app/text_formats.h"

#include <gmock/gmock.h>

namespace {

struct NumberText {
    std::int64_t value;
    const char* text;
};

TEST(TextFormatsTest, SizeText) {
    const std::int64_t kTB = 1024LL * 1024 * 1024 * 1024;
    // A size moves to the next unit at exactly 1024 of the one before and shows two decimals from
    // KB up; 1048575 is 1023.999 KB, so it rounds to "1024.00 KB" rather than becoming MB. At 1024
    // TB no unit is left and the text is empty.
    for (const NumberText& c : std::vector<NumberText>{{0, "0 Bytes"},
                                                       {1023, "1023 Bytes"},
                                                       {1024, "1.00 KB"},
                                                       {1536, "1.50 KB"},
                                                       {1048575, "1024.00 KB"},
                                                       {1048576, "1.00 MB"},
                                                       {3LL * 1024 * 1024 * 1024, "3.00 GB"},
                                                       {kTB, "1.00 TB"},
                                                       {1024 * kTB - 1, "1024.00 TB"},
                                                       {1024 * kTB, ""},
                                                       {-5, "-5 Bytes"}}) {
        EXPECT_EQ(FormatSize(c.value), c.text) << c.value;
    }
}

TEST(TextFormatsTest, SpeedText) {
    const std::int64_t kTB = 1024LL * 1024 * 1024 * 1024;
    // Unlike sizes, a negative speed and one of 1024 TB or more both read "0 Bytes/Sec", not an
    // empty text.
    for (const NumberText& c : std::vector<NumberText>{{0, "0 Bytes/Sec"},
                                                       {-1, "0 Bytes/Sec"},
                                                       {512, "512 Bytes/Sec"},
                                                       {2048, "2.00 KB/Sec"},
                                                       {5 * 1024 * 1024 + 512 * 1024, "5.50 MB/Sec"},
                                                       {2 * kTB, "2.00 TB/Sec"},
                                                       {1024 * kTB, "0 Bytes/Sec"}}) {
        EXPECT_EQ(FormatSpeed(c.value), c.text) << c.value;
    }
}

TEST(TextFormatsTest, TimeAndPercentText) {
    // Hours wrap at 24: 90000 seconds is 25 hours and shows as "01:00:00".
    for (const NumberText& c : std::vector<NumberText>{{0, "00:00:00"},
                                                       {59, "00:00:59"},
                                                       {3725, "01:02:05"},
                                                       {86399, "23:59:59"},
                                                       {90000, "01:00:00"}}) {
        EXPECT_EQ(FormatTimeSpan(c.value), c.text) << c.value;
    }
    EXPECT_EQ(FormatPercent(0), "0%");
    EXPECT_EQ(FormatPercent(42), "42%");
    EXPECT_EQ(FormatPercent(100), "100%");
}

TEST(TextFormatsTest, CurrentFileTextFollowsTheCounterAndStaysAfterTheLast) {
    const std::vector<std::string> urls{"http://h/GAMEINSTALL/a.zip", "http://h/GAMEINSTALL/sub/b.bin",
                                        "noslash"};
    const std::vector<std::pair<int, const char*>> steps{
        {0, "[1/3]a.zip"}, {1, "[2/3]b.bin"}, {2, "[3/3]"}, {3, "[3/3]"}, {0, "[1/3]a.zip"}};
    std::string text = "before";
    for (const auto& [counter, expected] : steps) {
        // The call returns 1 while the counter points at a URL and 0 past the end, where the last
        // text stays. The name is what follows the last slash, so "noslash" gives "[3/3]" with no
        // name, and going back to 0 shows the first file again.
        EXPECT_EQ(UpdateCurrentFileLabel(counter, urls, text), counter < 3 ? 1 : 0) << counter;
        EXPECT_EQ(text, expected) << counter;
    }

    std::string untouched = "kept";
    // With no URLs the text is left as it was.
    EXPECT_EQ(UpdateCurrentFileLabel(0, {}, untouched), 0);
    EXPECT_EQ(untouched, "kept");
}

} // namespace
