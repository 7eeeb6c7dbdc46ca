/*
 * Checks how command-line words become downloader arguments. ParseCommandLine fills a
 * CCommandLineInfoParser, and ApplyArgumentDefaults turns that parser's slots into a
 * DownloaderArguments. A table of cases runs through one parameterized test; each case gives the
 * words, the count the parser should report and the expected fields, which Defaults and With
 * build. The table shows slots one to six as list URL, game code, site code, folder code, mode and
 * skin URL, and the title comes from the folder code.
 */
#include "app/app_settings.h"
#include "app/command_line.h"

#include <gmock/gmock.h>

namespace {

struct CommandLineCase {
    const char* name;
    std::vector<std::string> argv; // without the program name
    // Counts every word given, including those past the sixth, which the arguments ignore.
    int paramCount;
    DownloaderArguments expected;
};

DownloaderArguments Defaults() {
    return {BuiltInFileListUrl(), "falmire", "lubro_korea",   "falmire",
            "Falmire Downloader", "2",       BuiltInSkinUrl()};
}

// Takes the struct by value, so each case edits its own copy of the defaults; a captureless lambda
// converts to this function pointer.
DownloaderArguments With(DownloaderArguments args, void (*change)(DownloaderArguments&)) {
    change(args);
    return args;
}

// Lets gtest name a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const CommandLineCase& c, std::ostream* out) {
    *out << c.name;
}

class CommandLineTest : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, AppliesPositionsTrimmingAndDefaults) {
    const CommandLineCase& c = GetParam();
    // The cases leave out the program name, so one is put in front; NoArguments shows that this
    // first word is not counted, giving zero parameters.
    std::vector<std::string> argv{"/opt/x/falmire-downloader"};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    CCommandLineInfoParser parser;
    ParseCommandLine(argv, parser);

    EXPECT_EQ(parser.GetParamCount(), c.paramCount);
    const DownloaderArguments args = ApplyArgumentDefaults(parser);
    EXPECT_EQ(args.fileListUrl, c.expected.fileListUrl);
    EXPECT_EQ(args.gameCode, c.expected.gameCode);
    EXPECT_EQ(args.siteCode, c.expected.siteCode);
    EXPECT_EQ(args.gameFolderCode, c.expected.gameFolderCode);
    EXPECT_EQ(args.title, c.expected.title);
    EXPECT_EQ(args.downloadMode, c.expected.downloadMode);
    EXPECT_EQ(args.skinUrl, c.expected.skinUrl);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineTest,
    testing::Values(CommandLineCase{"NoArguments", {}, 0, Defaults()},
                    CommandLineCase{
                        "DashedGameCode",
                        {"http://h/l.txt", "-falmire"},
                        2,
                        With(Defaults(), [](DownloaderArguments& a) { a.fileListUrl = "http://h/l.txt"; })},
                    CommandLineCase{"SlashedGameCodeLosesOnlyItsFirstCharacter",
                                    {"", "//game"},
                                    2,
                                    With(Defaults(), [](DownloaderArguments& a) { a.gameCode = "/game"; })},
                    CommandLineCase{"BlanksKeepTheirPlaceAndTakeDefaults",
                                    {"   ", " \t", "  site ", "Folder X", " 1 "},
                                    5,
                                    With(Defaults(),
                                         [](DownloaderArguments& a) {
                                             // Each word is trimmed, and a blank one keeps its
                                             // slot and takes that slot's default; a given folder
                                             // code also becomes the title.
                                             a.siteCode = "site";
                                             a.gameFolderCode = "Folder X";
                                             a.title = "Folder X";
                                             a.downloadMode = "1";
                                         })},
                    CommandLineCase{"UnknownModeBecomesHighSpeed", {"", "", "", "", "3"}, 5, Defaults()},
                    CommandLineCase{"EightArgumentsKeepTheFirstSix",
                                    {"u1", "g2", "s3", "f4", "1", "k6", "x7", "x8"},
                                    8,
                                    DownloaderArguments{"u1", "g2", "s3", "f4", "f4", "1", "k6"}}),
    [](const testing::TestParamInfo<CommandLineCase>& info) { return info.param.name; });

// GetArg is 1-based over six slots: after seven words, slot 6 holds the sixth, while slots 0 and 7
// give an empty string.
TEST(CommandLineParserTest, SlotsOutsideOneToSixAreEmpty) {
    CCommandLineInfoParser parser;
    for (const char* arg : {"a", "b", "c", "d", "e", "f", "g"}) {
        parser.ParseParam(arg, false, false);
    }
    EXPECT_EQ(parser.GetArg(6), "f");
    EXPECT_EQ(parser.GetArg(0), "");
    EXPECT_EQ(parser.GetArg(7), "");
}

} // namespace
