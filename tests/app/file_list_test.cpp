/*
 * Checks how ParseFileList splits a downloaded file list into entries and how IsCompleteUrl sorts
 * complete URLs from paths. The Parse helper feeds the text through a HIVEMESH_DATA_BUFFER and
 * collects two things: the accepted entries and the lengths of refused lines, which arrive through
 * the callback. Entries that are not complete URLs come back prefixed with
 * BuiltInFileListFolder(). Complete URLs are kept as given.
 */
#include "app/file_list.h"

#include <gmock/gmock.h>

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

struct Parsed {
    std::vector<std::string> urls;
    std::vector<std::uint64_t> overlong;
};

// Parses a copy of the text, so the buffer points at the string's own bytes. Each refused line
// length is appended to overlong in the order the parser reports it.
Parsed Parse(const std::string& text) {
    Parsed parsed;
    std::string bytes = text;
    const HIVEMESH_DATA_BUFFER buffer{bytes.data(), bytes.size()};
    ParseFileList(buffer, parsed.urls, [&](std::uint64_t length) { parsed.overlong.push_back(length); });
    return parsed;
}

struct SplitCase {
    const char* name;
    std::string data;
    std::vector<std::string> entries; // a leading '+' stands for the built-in list folder
};

void PrintTo(const SplitCase& c, std::ostream* out) {
    *out << c.name;
}

class FileListSplitTest : public testing::TestWithParam<SplitCase> {};

TEST_P(FileListSplitTest, TakesEntriesInOrder) {
    std::vector<std::string> expected;
    for (const std::string& entry : GetParam().entries) {
        // Builds the expected entry. For example, "+sub/c.bin" becomes BuiltInFileListFolder()
        // followed by "sub/c.bin", and an entry without '+' is expected exactly as written.
        expected.push_back(entry[0] == '+' ? BuiltInFileListFolder() + entry.substr(1) : entry);
    }
    const Parsed parsed = Parse(GetParam().data);
    EXPECT_THAT(parsed.urls, ElementsAreArray(expected));
    EXPECT_THAT(parsed.overlong, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, FileListSplitTest,
    testing::Values(SplitCase{"MixedLineEndsAndBlankLines",
                              "a.zip\r\nhttp://x.test/b.zip\n\r\n\n   \nsub/c.bin\r\nhttps://y.test/d\n",
                              {"+a.zip", "http://x.test/b.zip", "+sub/c.bin", "https://y.test/d"}},
                    SplitCase{"LastLineOfThreeBytesIsTaken", "a.zip\nabc", {"+a.zip", "+abc"}},
                    SplitCase{"LastLineOfTwoBytesIsDropped", "a.zip\nab", {"+a.zip"}},
                    SplitCase{
                        "FinalCrBelongsToTheLastLineAndIsTrimmed", "a.zip\r\nlast\r", {"+a.zip", "+last"}},
                    SplitCase{"LoneCrStaysInsideItsLine", "a\rb.zip\n", {"+a\rb.zip"}},
                    SplitCase{"EntriesAreTrimmed", "  \thttp://x.test/a.zip  \r\n", {"http://x.test/a.zip"}},
                    SplitCase{"OnlyBlankLines", "\r\n\n  \r\n \t\n", {}}, SplitCase{"Empty", "", {}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

TEST(FileListTest, BuiltInFolderEndsAtTheLastSlash) {
    EXPECT_THAT(BuiltInFileListFolder(), testing::EndsWith("/GAMEINSTALL/"));
}

TEST(FileListTest, LinesOf1024BytesAreRefusedAndTheSplitGoesOn) {
    const std::string accepted = "http://x.test/" + std::string(1023 - 14, 'a');
    const std::string refused = "http://x.test/" + std::string(1024 - 14, 'b');
    const Parsed parsed = Parse(accepted + "\r\n" + refused + "\nafter.zip\n");
    EXPECT_THAT(parsed.urls, ElementsAre(accepted, BuiltInFileListFolder() + "after.zip"));
    EXPECT_THAT(parsed.overlong, ElementsAre(1024u));
    EXPECT_EQ(FileListLineLengthErrorText(1024),
              "파일 목록 내 다운로드 할 파일의 URL 길이 오류(길이 = 1024)");
}

TEST(FileListTest, NoDataGivesNoEntries) {
    std::vector<std::string> urls;
    // A null pointer with size zero must give no entries. A null callback is accepted because no
    // line is refused.
    ParseFileList(HIVEMESH_DATA_BUFFER{nullptr, 0}, urls, nullptr);
    EXPECT_THAT(urls, IsEmpty());
}

TEST(FileListTest, CompleteUrlsNeedASchemeAndAHost) {
    for (const char* url : {"http://h/x", "https://h", "ftp://h.test/a", "HTTP://H:8080/a?b"}) {
        EXPECT_TRUE(IsCompleteUrl(url)) << url;
    }
    // Each of these lacks the scheme-and-host form: no scheme, a drive letter, too few or too many
    // slashes, a scheme starting with a digit, an empty scheme, or a URL appearing only later in
    // the text.
    for (const char* path : {"GAMEINSTALL/a.zip", "/abs/a.zip", "c:/a.zip", "http:/a", "http:///a",
                             "1http://h/a", "://h/a", "a.zip?x=http://h"}) {
        EXPECT_FALSE(IsCompleteUrl(path)) << path;
    }
}

} // namespace
