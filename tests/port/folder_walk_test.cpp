// The walk to a download's folder: what another user could have put on the way is refused, what nobody else
// could have put there is taken as it stands, and nothing is made through a refused part.

#include "port/folder_walk.h"
#include "tests/support/other_user.h"
#include "tests/support/temp_home.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using port::FolderWalkEnd;

constexpr uid_t kSomeUser = 1000;

struct WalkCase {
    const char* name;
    std::string path; // below the test's root; "" for an empty path
    bool make;
    FolderWalkEnd end;
    std::string reached;        // Opened: the folder the walk holds, below the root
    std::string stoppedAt = {}; // else: where it stopped, below the root
    uid_t user = geteuid();
};

class FolderWalkTest : public testing::Test {
protected:
    void SetUp() override {
        if (!test_support::CanActAsOtherUser()) {
            GTEST_SKIP() << "folders and links of other owners need root to be made";
        }
        root_ = test_support::currentHome().root().string() + "/";
        fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
        Folder("own", 0755);
        Folder("shared", 0777);
        Folder("sticky", 01777);
        Folder("group", 0775);
        Folder("target", 0700);
        std::ofstream(root_ + "target/keep") << "keep";
        std::ofstream(root_ + "own/file") << "file";
        Link("shared/other-link", test_support::kOtherUser);
        Link("shared/own-link", geteuid());
        Link("sticky/other-link", test_support::kOtherUser);
        Link("sticky/own-link", geteuid());
        Link("group/other-link", test_support::kOtherUser);
        Link("own/other-link", test_support::kOtherUser);
        Folder("shared/other-folder", 0755, test_support::kOtherUser);
        Folder("shared/own-folder", 0755);
        Folder("shared/some-users-folder", 0755, kSomeUser);
        Folder("sticky/other-folder", 0755, test_support::kOtherUser);
        Folder("own/others-games", 0755, test_support::kOtherUser);
        Folder("own/others-games/mine", 0755);
        Link("own/others-games/their-link", test_support::kOtherUser);
        fs::create_symlink(root_ + "nowhere", root_ + "own/dangling");
    }

    void Folder(const std::string& name, mode_t mode, uid_t owner = geteuid()) {
        ASSERT_EQ(mkdir((root_ + name).c_str(), mode), 0) << name;
        ASSERT_EQ(chmod((root_ + name).c_str(), mode), 0);
        ASSERT_EQ(chown((root_ + name).c_str(), owner, static_cast<gid_t>(-1)), 0);
    }

    // A link at `name` to the folder "target", owned by `owner`.
    void Link(const std::string& name, uid_t owner) {
        fs::create_symlink(root_ + "target", root_ + name);
        ASSERT_EQ(lchown((root_ + name).c_str(), owner, static_cast<gid_t>(-1)), 0);
    }

    std::string root_;
};

// Whether the descriptor holds the folder at `path`.
bool Holds(int fd, const std::string& path) {
    struct stat held {};
    struct stat expected {};
    return fstat(fd, &held) == 0 && stat(path.c_str(), &expected) == 0 && held.st_dev == expected.st_dev &&
           held.st_ino == expected.st_ino;
}

TEST_F(FolderWalkTest, RefusesWhatAnotherUserCouldHavePutOnTheWayAndTakesTheRestAsItStands) {
    const WalkCase cases[] = {
        {"this user's folders", "own/", false, FolderWalkEnd::Opened, "own/"},
        {"missing folders made", "own/new/deeper/", true, FolderWalkEnd::Opened, "own/new/deeper/"},
        {"missing folders without make", "own/missing/deeper/", false, FolderWalkEnd::Failed, "",
         "own/missing/"},
        {"a file on the way", "own/file/below/", true, FolderWalkEnd::Failed, "", "own/file/"},
        {"a dangling link of this user's", "own/dangling/", true, FolderWalkEnd::Failed, "", "own/dangling/"},
        {"dots and doubled separators", "own/./dots//x/../y/", true, FolderWalkEnd::Opened, "own/dots/y/"},
        {"an empty path", "", true, FolderWalkEnd::Failed, "", ""},
        // Where other users can write: only this user's (or root's) folders.
        {"another user's link in an open folder", "shared/other-link/", false, FolderWalkEnd::Refused, "",
         "shared/other-link/"},
        {"nothing made through another user's link", "shared/other-link/new/", true, FolderWalkEnd::Refused,
         "", "shared/other-link/"},
        {"this user's link in an open folder, where another may rename it into place", "shared/own-link/",
         false, FolderWalkEnd::Refused, "", "shared/own-link/"},
        {"another user's folder in an open folder", "shared/other-folder/", true, FolderWalkEnd::Refused, "",
         "shared/other-folder/"},
        {"this user's folder in an open folder", "shared/own-folder/new/", true, FolderWalkEnd::Opened,
         "shared/own-folder/new/"},
        {"a folder made in an open folder", "shared/made/", true, FolderWalkEnd::Opened, "shared/made/"},
        {"another user's link in a sticky folder", "sticky/other-link/", false, FolderWalkEnd::Refused, "",
         "sticky/other-link/"},
        {"this user's link in a sticky folder, which nobody else may move", "sticky/own-link/", false,
         FolderWalkEnd::Opened, "target/"},
        {"another user's folder in a sticky folder", "sticky/other-folder/", false, FolderWalkEnd::Refused,
         "", "sticky/other-folder/"},
        {"another user's link in a group-writable folder", "group/other-link/", false, FolderWalkEnd::Refused,
         "", "group/other-link/"},
        // Where nobody else can write, a part is as its owner chose it.
        {"a link where nobody else writes", "own/other-link/", false, FolderWalkEnd::Opened, "target/"},
        {"another user's games folder where nobody else writes", "own/others-games/mine/", true,
         FolderWalkEnd::Opened, "own/others-games/mine/"},
        {"a link in another user's folder", "own/others-games/their-link/", false, FolderWalkEnd::Refused, "",
         "own/others-games/their-link/"},
        // Root's parts count as the user's own, for any user.
        {"root's link in a sticky folder, for another user", "sticky/own-link/", false, FolderWalkEnd::Opened,
         "target/", "", kSomeUser},
        {"the user's own folder in an open folder, for another user", "shared/some-users-folder/", false,
         FolderWalkEnd::Opened, "shared/some-users-folder/", "", kSomeUser},
        {"somebody else's folder in an open folder, for another user", "shared/other-folder/", false,
         FolderWalkEnd::Refused, "", "shared/other-folder/", kSomeUser},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        const port::FolderWalk walk =
            port::walkToFolder(c.path.empty() ? "" : root_ + c.path, c.make, c.user);
        EXPECT_EQ(walk.end, c.end);
        if (c.end == FolderWalkEnd::Opened) {
            EXPECT_TRUE(Holds(walk.folder.get(), root_ + c.reached));
        } else {
            EXPECT_FALSE(walk.folder.valid());
            EXPECT_EQ(walk.stoppedAt, c.path.empty() ? "" : root_ + c.stoppedAt);
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(root_ + "target"), fs::directory_iterator()), 1);
    }
}

// A folder the walk makes is the user's, with the mode that both roads make folders with.
TEST_F(FolderWalkTest, MadeFoldersAreTheUsersWithTheRoadsMode) {
    const mode_t previous = umask(0);
    const port::FolderWalk walk = port::walkToFolder(root_ + "shared/a/b/", true);
    umask(previous);
    ASSERT_TRUE(walk.opened());
    for (const char* made : {"shared/a", "shared/a/b"}) {
        struct stat info {};
        ASSERT_EQ(lstat((root_ + made).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0755u) << made;
        EXPECT_EQ(info.st_uid, geteuid()) << made;
    }
}

TEST_F(FolderWalkTest, ARelativePathStartsAtTheCurrentFolder) {
    const int previous = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(previous, 0);
    ASSERT_EQ(chdir((root_ + "shared").c_str()), 0);
    const port::FolderWalk made = port::walkToFolder("rel/x/", true);
    const port::FolderWalk refused = port::walkToFolder("other-link/", false);
    EXPECT_EQ(fchdir(previous), 0);
    close(previous);
    EXPECT_TRUE(made.opened() && Holds(made.folder.get(), root_ + "shared/rel/x"));
    EXPECT_EQ(refused.end, FolderWalkEnd::Refused);
    EXPECT_EQ(refused.stoppedAt, "other-link/");
}

} // namespace
