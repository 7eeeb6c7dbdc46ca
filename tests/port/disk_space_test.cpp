#include "port/disk_space.h"
#include "tests/support/temp_home.h"

#include <fstream>
#include <gmock/gmock.h>
#include <sys/statvfs.h>

namespace {

// The bytes an unprivileged user may write there; the free blocks kept for root do not count.
std::uint64_t availableBytesOf(const std::filesystem::path& existing) {
    struct statvfs info {};
    EXPECT_EQ(statvfs(existing.c_str(), &info), 0);
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

// The answer is what the user can write, root's reserve left out: where a disk's free blocks make 232 GB,
// 80 GB may be available to the user.
TEST(DiskSpace, APathIsAnsweredWithTheBytesAvailableToTheUserByItsNearestExistingAncestor) {
    const std::filesystem::path root = test_support::currentHome().root();
    std::ofstream(root / "plain-file") << "x";
    // Other tests write to the same file system meanwhile; the answers need only agree roughly.
    const std::uint64_t tolerance = 256ull << 20;
    const std::uint64_t expected = availableBytesOf(root);
    for (const std::filesystem::path& path :
         {root, root / "not/yet/there/", root / "not/yet/file.bin", root / "plain-file/below"}) {
        std::uint64_t bytes = 0;
        ASSERT_TRUE(port::freeDiskSpace(path.string(), bytes)) << path;
        EXPECT_NEAR(static_cast<double>(bytes), static_cast<double>(expected), tolerance) << path;
    }
}

TEST(DiskSpace, AnEmptyPathHasNoFreeSpace) {
    std::uint64_t bytes = 7;
    EXPECT_FALSE(port::freeDiskSpace("", bytes));
    EXPECT_EQ(bytes, 7u);
}

TEST(DiskSpace, ARelativePathEndsAtTheCurrentFolder) {
    std::uint64_t bytes = 0;
    EXPECT_TRUE(port::freeDiskSpace("no-such-folder/file", bytes));
}

} // namespace
