/*
 * Tests the library log only through its public calls: ut_GetLogPath says where the file lives,
 * ut_LogReset makes its folders and empties it, and ut_LogWrite and ut_LogPrintf append one
 * stamped line per call. readLog and logLines read the whole file back, and the tests split each
 * line at its first "] " to get the text after the bracketed time. A fixed wall time is installed
 * with port::setClockSourceForTesting and removed again with nullptr, so later tests see the real
 * clock. Every test that reads the file resets it first, because all tests share the one log file.
 */
#include "hivemesh/transport/platform/ut_log.h"
#include "port/clock.h"
#include "tests/support/temp_home.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <gmock/gmock.h>
#include <sstream>
#include <thread>

namespace {

using testing::ElementsAre;
using testing::MatchesRegex;

// A missing log file gives an empty string, so the caller sees no lines rather than an error.
std::string readLog() {
    std::ifstream in(ut_GetLogPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// getline drops each '\n', and a final newline adds no empty last element. A text that holds a
// newline of its own comes back as two elements.
std::vector<std::string> logLines() {
    std::vector<std::string> lines;
    std::istringstream text(readLog());
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Only the wall time is pinned; monotonic readings still come from the real clock and keep
// advancing.
class FixedWallClock final : public port::ClockSource {
public:
    explicit FixedWallClock(std::time_t seconds) : wall_(port::WallClock::from_time_t(seconds)) {}
    port::WallClock::time_point wallNow() override { return wall_; }
    port::MonotonicClock::time_point monotonicNow() override { return port::MonotonicClock::now(); }

private:
    port::WallClock::time_point wall_;
};

// The path is XDG_DATA_HOME followed by fixed folder names, ending in config/service.log.
TEST(Log, LivesInTheEngineFolder) {
    EXPECT_EQ(ut_GetLogPath(),
              std::string(std::getenv("XDG_DATA_HOME")) + "/Tesvar/razUrezuzorV32/config/service.log");
}

TEST(Log, LinesCarryTheLocalTimeAndTheTextUnchanged) {
    // With TZ set to UTC and tzset called, local time equals UTC, so the stamp is the same on any
    // host.
    setenv("TZ", "UTC", 1);
    tzset();
    FixedWallClock clock(1709618828); // 2024-03-05 06:07:08 UTC
    port::setClockSourceForTesting(&clock);
    ut_LogReset();
    ut_LogWrite("[SDK]CJobManager::Initialize() - new CEngineDownloader");
    // The newline inside the argument is written unchanged, so this one call spans two physical
    // lines of the file.
    ut_LogPrintf("[SDK,ERROR]%s:%d", "text with\nnewline", 42);
    port::setClockSourceForTesting(nullptr);

    EXPECT_EQ(readLog(), "[2024-03-05 06:07:08] [SDK]CJobManager::Initialize() - new CEngineDownloader\n"
                         "[2024-03-05 06:07:08] [SDK,ERROR]text with\nnewline:42\n");
}

TEST(Log, LongTextsAreWrittenWhole) {
    ut_LogReset();
    std::vector<std::string> expected;
    // Lengths just below, at and above 512, plus much longer ones, check that a text is not cut at
    // any size.
    for (std::size_t length : {510u, 511u, 512u, 600u, 5000u}) {
        const std::string text(length, 'x');
        ut_LogPrintf("%s", text.c_str());
        expected.push_back(text);
    }
    const std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t index = 0; index < lines.size(); ++index) {
        // A run of 'x' holds no "] ", so the first match is the end of the stamp, and +2 skips the
        // bracket and the space.
        EXPECT_EQ(lines[index].substr(lines[index].find("] ") + 2), expected[index]) << index;
    }
}

TEST(Log, LinesOfConcurrentWritersNeverMix) {
    ut_LogReset();
    // Longer than a stdio buffer, so that one line takes several writes to the file.
    constexpr std::size_t kLineLength = 20000;
    constexpr int kLinesPerThread = 100;
    const auto writer = [](char letter) {
        const std::string text(kLineLength, letter);
        for (int line = 0; line < kLinesPerThread; ++line) {
            ut_LogPrintf("%s", text.c_str());
        }
    };
    std::thread first(writer, 'a');
    std::thread second(writer, 'b');
    first.join();
    second.join();

    const std::vector<std::string> lines = logLines();
    // 200 lines in total shows that no line was split into pieces by the other writer.
    EXPECT_EQ(lines.size(), 2u * kLinesPerThread);
    for (const std::string& line : lines) {
        const std::string text = line.substr(line.find("] ") + 2);
        ASSERT_EQ(text.size(), kLineLength);
        // find_first_not_of returns npos only when every character equals the first letter, so the
        // line came from one writer alone.
        ASSERT_EQ(text.find_first_not_of(text.front()), std::string::npos)
            << "a line holds both writers' text";
    }
}

TEST(Log, ResetMakesTheFoldersAndEmptiesTheFile) {
    const std::filesystem::path log = ut_GetLogPath();
    // Removing the log's grandparent folder deletes the config folder and the folder above it.
    std::filesystem::remove_all(log.parent_path().parent_path());
    // A write does not create missing folders; only ut_LogReset does.
    ut_LogWrite("dropped: the folder is missing");
    EXPECT_FALSE(std::filesystem::exists(log));

    ut_LogReset();
    EXPECT_TRUE(std::filesystem::exists(log));
    ut_LogWrite("kept");
    EXPECT_THAT(logLines(), ElementsAre(MatchesRegex(R"(\[.*\] kept)")));

    ut_LogReset();
    // A second reset truncates an existing file to zero bytes.
    EXPECT_EQ(std::filesystem::file_size(log), 0u);
}

TEST(Log, AnOverlongLogPathIsRefused) {
    // The path is built once per process, so the refusal is shown in a fresh one (re-executed, not forked
    // from a process that may have built it already).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child sets a data folder padded with 'd' to 240 characters. It passes only when the log
    // path comes back empty and that folder was never created.
    EXPECT_EXIT(
        {
            // A data folder short enough to use, whose log path is too long.
            const std::string root = test_support::currentHome().root().string() + "/";
            const std::filesystem::path deep = root + std::string(240 - root.size(), 'd');
            setenv("XDG_DATA_HOME", deep.c_str(), 1);
            ut_LogReset();
            ut_LogWrite("never written");
            std::exit(ut_GetLogPath().empty() && !std::filesystem::exists(deep) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
