/*
 * Tests the transport's disk helpers: free-space queries, the has-enough-space check built on
 * them, and making folders for a path. The disk-space tests install a fake source in SetUp and
 * remove it in TearDown, so each test controls the answer and counts how often it was asked. The
 * folder tests work below the current test home's root and check afterwards which folders exist
 * and which paths do not. The last test has eight threads make the same nested path at once.
 */
#include "hivemesh/transport/platform/ut_disk.h"
#include "port/disk_space.h"
#include "tests/support/temp_home.h"

#include <fstream>
#include <gmock/gmock.h>
#include <thread>

namespace {

// Answers with a set byte count or refuses; out is written only when it answers, so a refusal
// leaves the caller's value as it was (123 stays 123 below).
class FakeDiskSpace final : public port::DiskSpaceSource {
public:
    bool answers = true;
    std::uint64_t bytes = 0;
    int queries = 0;

    bool freeBytes(const std::string&, std::uint64_t& out) override {
        ++queries;
        if (answers) {
            out = bytes;
        }
        return answers;
    }
};

class DiskSpaceCheck : public testing::Test {
protected:
    FakeDiskSpace disk;
    void SetUp() override { port::setDiskSpaceSourceForTesting(&disk); }
    void TearDown() override { port::setDiskSpaceSourceForTesting(nullptr); }
};

TEST_F(DiskSpaceCheck, ANeedOfZeroOrLessFitsWithoutAsking) {
    EXPECT_TRUE(ut_HasEnoughDiskSpace("/games/", -1));
    EXPECT_TRUE(ut_HasEnoughDiskSpace("/games/", 0));
    EXPECT_EQ(disk.queries, 0);
}

// Free bytes must be strictly greater than the need: with 5,000,000,000 free, a need one byte less
// fits, while an equal need fails.
TEST_F(DiskSpaceCheck, TheFreeBytesMustExceedTheNeed) {
    disk.bytes = 5'000'000'000;
    EXPECT_TRUE(ut_HasEnoughDiskSpace("/games/", 4'999'999'999));
    EXPECT_FALSE(ut_HasEnoughDiskSpace("/games/", 5'000'000'000));
    EXPECT_FALSE(ut_HasEnoughDiskSpace("/games/", 5'000'000'001));
}

TEST_F(DiskSpaceCheck, AnUnreadableDriveCountsAsFull) {
    disk.answers = false;
    std::uint64_t bytes = 123;
    EXPECT_FALSE(ut_GetDiskFreeSpace("/games/", bytes));
    EXPECT_EQ(bytes, 123u);
    EXPECT_FALSE(ut_HasEnoughDiskSpace("/games/", 1));
}

// No fake is installed here, so the real source answers for a folder that has not been made.
TEST(DiskFreeSpace, AFolderThatDoesNotExistYetIsAnswered) {
    std::uint64_t bytes = 0;
    const std::filesystem::path missing = test_support::currentHome().root() / "Download/falmire/";
    EXPECT_TRUE(ut_GetDiskFreeSpace(missing.c_str(), bytes));
    EXPECT_GT(bytes, 0u);
}

struct MakeCase {
    std::string name;
    std::string path; // below the test's root; "" stands for an empty path
    int expected;
    std::vector<std::string> madeFolders;
    std::vector<std::string> absent;
};

TEST(MakeDirectories, CreatesEveryFolderFollowedByASeparator) {
    const std::string root = (test_support::currentHome().root() / "make").string() + "/";
    std::filesystem::create_directories(root + "exists/");
    std::ofstream(root + "plain-file") << "x";
    // With room = UT_MAX_PATH_LENGTH - root.size(), the "longest path" case (room - 1 letters plus
    // '/') is exactly UT_MAX_PATH_LENGTH long; "too long" is one byte more.
    const std::size_t room = UT_MAX_PATH_LENGTH - root.size();
    const MakeCase cases[] = {
        {"empty path", "", 0, {}, {}},
        {"existing folder", "exists/", 1, {"exists/"}, {}},
        {"trailing separator", "a/b/", 1, {"a/", "a/b/"}, {}},
        {"last part is a file name", "c/d", 1, {"c/"}, {"c/d"}},
        {"nested", "e/f/g/file.bin", 1, {"e/f/g/"}, {"e/f/g/file.bin"}},
        {"below a plain file", "plain-file/h/", 0, {}, {"plain-file/h/"}},
        {"longest path", std::string(room - 1, 'l') + "/", 1, {std::string(room - 1, 'l') + "/"}, {}},
        {"too long", std::string(room, 'm') + "/", 0, {}, {std::string(room, 'm') + "/"}},
    };
    for (const MakeCase& c : cases) {
        // An empty case path stays empty rather than becoming the root itself.
        const std::string path = c.path.empty() ? std::string() : root + c.path;
        EXPECT_EQ(ut_MakeDirectories(path.c_str()), c.expected) << c.name;
        for (const std::string& folder : c.madeFolders) {
            EXPECT_TRUE(std::filesystem::is_directory(root + folder)) << c.name << ": " << folder;
        }
        for (const std::string& missing : c.absent) {
            EXPECT_FALSE(std::filesystem::exists(root + missing)) << c.name << ": " << missing;
        }
    }
}

// Each round uses a new path, so all eight threads race to create the same five folders; every one
// of them must still return 1.
TEST(MakeDirectories, RacingCreatorsAllSucceed) {
    const std::string root = (test_support::currentHome().root() / "race").string() + "/";
    for (int round = 0; round < 50; ++round) {
        const std::string path = root + std::to_string(round) + "/a/b/c/d/";
        std::vector<int> results(8, -1);
        std::vector<std::thread> creators;
        for (int& result : results) {
            creators.emplace_back([&path, &result] { result = ut_MakeDirectories(path.c_str()); });
        }
        for (std::thread& creator : creators) {
            creator.join();
        }
        ASSERT_THAT(results, testing::Each(1)) << "round " << round;
    }
}

} // namespace
