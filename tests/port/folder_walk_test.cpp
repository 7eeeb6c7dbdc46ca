// The walk to a download's folder: what another user could have put on the way is refused, what nobody else
// could have put there is taken as it stands, a link taken is walked part by part under the same rules,
// nothing is made through a refused part, and a folder that another user could swap is pinned.

#include "port/folder_walk.h"
#include "tests/support/file_bytes.h"
#include "tests/support/other_user.h"
#include "tests/support/temp_home.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using port::FolderRefusal;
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
        Link("home-link", 0);
        Folder("shared/other-folder", 0755, test_support::kOtherUser);
        Folder("shared/own-folder", 0755);
        Folder("shared/some-users-folder", 0755, kSomeUser);
        Folder("sticky/other-folder", 0755, test_support::kOtherUser);
        Folder("own/others-games", 0755, test_support::kOtherUser);
        Folder("own/others-games/mine", 0755);
        Link("own/others-games/their-link", test_support::kOtherUser);
        fs::create_symlink(root_ + "nowhere", root_ + "own/dangling");
        // The user's own links to a shared games folder: whole, and to parts within it.
        LinkTo("own/to-shared", root_ + "shared");
        LinkTo("own/to-other-link", root_ + "shared/other-link");
        LinkTo("own/relative-to-other-link", "../shared/other-link");
        // A sticky folder of another user, who may rename every entry in it.
        Folder("others-sticky", 01777, test_support::kOtherUser);
        Link("others-sticky/own-link", geteuid());
        Folder("others-sticky/own-folder", 0755);
        // Second names of links, made by root as any user may where fs.protected_hardlinks is 0: of a link of
        // the user's, and of root's relative link beside another user's link that its target names.
        Link("own/some-link", geteuid());
        ASSERT_EQ(link((root_ + "own/some-link").c_str(), (root_ + "sticky/second-name").c_str()), 0);
        LinkTo("own/lib", "usr");
        ASSERT_EQ(link((root_ + "own/lib").c_str(), (root_ + "sticky/lib").c_str()), 0);
        LinkTo("sticky/relative", "usr");
        Link("sticky/usr", test_support::kOtherUser);
        // Another disk that holds the user's downloads, every part of it the user's.
        Folder("disk", 0755);
        Folder("disk/dl", 0755);
        LinkTo("own/Download", root_ + "disk/dl");
    }

    void Folder(const std::string& name, mode_t mode, uid_t owner = geteuid()) {
        ASSERT_EQ(mkdir((root_ + name).c_str(), mode), 0) << name;
        ASSERT_EQ(chmod((root_ + name).c_str(), mode), 0);
        ASSERT_EQ(chown((root_ + name).c_str(), owner, static_cast<gid_t>(-1)), 0);
    }

    // A link at `name` to `target`, owned by `owner`.
    void LinkTo(const std::string& name, const std::string& target, uid_t owner = geteuid()) {
        fs::create_symlink(target, root_ + name);
        ASSERT_EQ(lchown((root_ + name).c_str(), owner, static_cast<gid_t>(-1)), 0);
    }

    // A link at `name` to the folder "target", owned by `owner`.
    void Link(const std::string& name, uid_t owner) { LinkTo(name, root_ + "target", owner); }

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
        {"a dangling link of this user's, walked to where it points", "own/dangling/", true,
         FolderWalkEnd::Failed, "", "nowhere/"},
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
        // A link taken as it stands leads the walk on, part by part under the same rules: its target is
        // never the kernel's to resolve.
        {"this user's link to a shared folder, another user's link below it", "own/to-shared/other-link/",
         false, FolderWalkEnd::Refused, "", "shared/other-link/"},
        {"this user's link to a shared folder, this user's folder below it", "own/to-shared/own-folder/",
         false, FolderWalkEnd::Opened, "shared/own-folder/"},
        {"this user's link whose target passes another user's link", "own/to-other-link/", true,
         FolderWalkEnd::Refused, "", "shared/other-link/"},
        {"the same with a relative target, from the link's folder", "own/relative-to-other-link/new/", true,
         FolderWalkEnd::Refused, "", "shared/other-link/"},
        {"root's relative link in a sticky folder, whose target is another user's link", "sticky/relative/",
         false, FolderWalkEnd::Refused, "", "sticky/usr/"},
        // The owner of a sticky folder may rename every entry in it.
        {"this user's link in a sticky folder of another user", "others-sticky/own-link/", false,
         FolderWalkEnd::Refused, "", "others-sticky/own-link/"},
        {"this user's folder in a sticky folder of another user", "others-sticky/own-folder/", false,
         FolderWalkEnd::Opened, "others-sticky/own-folder/"},
        // A second name of a link says nothing of who put it there.
        {"a second name of this user's link in a sticky folder", "sticky/second-name/", false,
         FolderWalkEnd::Refused, "", "sticky/second-name/"},
        {"a second name of root's relative link, beside another user's link its target names",
         "sticky/lib/new/", true, FolderWalkEnd::Refused, "", "sticky/lib/"},
        {"a link with a second name where nobody else writes", "own/some-link/", false, FolderWalkEnd::Opened,
         "target/"},
        // What must keep working.
        {"root's link where nobody else writes, as /home to /var/home", "home-link/", false,
         FolderWalkEnd::Opened, "target/", "", kSomeUser},
        {"this user's link to another disk, every part below it the user's, as ~/Download kept there",
         "own/Download/falmire/", true, FolderWalkEnd::Opened, "disk/dl/falmire/"},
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
            port::walkToFolder(c.path.empty() ? "" : root_ + c.path, c.make, {}, c.user);
        EXPECT_EQ(walk.end, c.end);
        if (c.end == FolderWalkEnd::Opened) {
            EXPECT_TRUE(Holds(walk.folder.get(), root_ + c.reached));
        } else {
            EXPECT_FALSE(walk.folder.valid());
            EXPECT_EQ(walk.stoppedAt, c.path.empty() ? "" : root_ + c.stoppedAt);
        }
        if (c.end == FolderWalkEnd::Refused) {
            EXPECT_EQ(walk.refusal, FolderRefusal::Planted);
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(root_ + "target"), fs::directory_iterator()), 1);
        EXPECT_FALSE(fs::exists(root_ + "nowhere"));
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
    const port::FolderWalk up = port::walkToFolder("../own/", false);
    EXPECT_EQ(fchdir(previous), 0);
    close(previous);
    EXPECT_TRUE(made.opened() && Holds(made.folder.get(), root_ + "shared/rel/x"));
    EXPECT_EQ(refused.end, FolderWalkEnd::Refused);
    EXPECT_EQ(refused.stoppedAt, "other-link/");
    EXPECT_TRUE(up.opened() && Holds(up.folder.get(), root_ + "own"));
}

// A chain of links is followed as long as it stays within the limit; a longer one, and a loop, fail.
TEST_F(FolderWalkTest, AWalkFollowsAtMostItsLimitOfLinks) {
    for (int index = 1; index <= port::kMaxLinkHops; ++index) {
        LinkTo("own/hop" + std::to_string(index),
               index == port::kMaxLinkHops ? root_ + "target" : "hop" + std::to_string(index + 1));
    }
    LinkTo("own/one-more", "hop1");
    LinkTo("own/loop-a", "loop-b");
    LinkTo("own/loop-b", "loop-a");

    const port::FolderWalk within = port::walkToFolder(root_ + "own/hop1/", false);
    EXPECT_TRUE(within.opened() && Holds(within.folder.get(), root_ + "target"));
    for (const char* path : {"own/one-more/", "own/loop-a/"}) {
        SCOPED_TRACE(path);
        const port::FolderWalk walk = port::walkToFolder(root_ + path, true);
        EXPECT_EQ(walk.end, FolderWalkEnd::Failed);
        EXPECT_EQ(walk.error, ELOOP);
    }
}

// Below a folder that others can write and that does not keep them from renaming the user's entries, the
// folder the walk entered is pinned, under the path it walked to it (links replaced by their targets).
TEST_F(FolderWalkTest, FoldersThatAnotherUserCouldSwapArePinned) {
    Folder("others-sticky/job", 0755);
    Folder("group/job", 0755);
    Folder("sticky/job", 0755);
    const struct {
        std::string path;
        std::vector<std::string> pinned; // below the root
    } cases[] = {
        {"shared/job/deeper/", {"shared/job/"}},
        {"own/to-shared/job/", {"shared/job/"}},
        {"group/job/", {"group/job/"}},
        {"others-sticky/job/", {"others-sticky/job/"}},
        {"own/others-games/mine/", {"own/others-games/mine/"}},
        {"sticky/job/", {}},
        {"own/Download/", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const port::FolderWalk walk = port::walkToFolder(root_ + c.path, true);
        ASSERT_TRUE(walk.opened());
        std::vector<std::string> pinned;
        for (const port::FolderPin& pin : walk.pins) {
            struct stat info {};
            EXPECT_EQ(stat(pin.path.c_str(), &info), 0);
            EXPECT_TRUE(info.st_dev == pin.device && info.st_ino == pin.inode);
            pinned.push_back(pin.path.substr(root_.size()));
        }
        EXPECT_EQ(pinned, c.pinned);
    }
}

// Another user renames the folder a walk pinned away, and another folder of the user's into its place (or
// leaves the place empty): a walk given the pins refuses it, and makes nothing there. The pinned folder back
// in place is taken again.
TEST_F(FolderWalkTest, AnythingButThePinnedFolderUnderItsPathIsRefused) {
    const test_support::SharedFolder games(0777);
    ASSERT_FALSE(games.path().empty());
    LinkTo("own/to-games", games.path());
    const std::string job = games.path() + "job";
    const std::string aside = games.path() + "job.aside";
    const std::string mine = games.path() + "mine";
    fs::create_directory(mine);
    std::ofstream(mine + "/game.bin") << "the user's own";
    const port::FolderWalk first = port::walkToFolder(root_ + "own/to-games/job/", true);
    ASSERT_TRUE(first.opened());
    auto asOtherUser = [](const std::string& from, const std::string& to) {
        test_support::AsOtherUser([&] {
            if (std::rename(from.c_str(), to.c_str()) != 0) {
                _exit(4);
            }
        });
    };
    auto walkWithPins = [&first](const std::string& path, bool make) {
        return port::walkToFolder(path, make, first.pins);
    };

    asOtherUser(job, aside);
    asOtherUser(mine, job);
    for (const std::string& path : {job + "/", root_ + "own/to-games/job/", job + "/deeper/"}) {
        for (const bool make : {false, true}) {
            SCOPED_TRACE(path + (make ? " made" : ""));
            const port::FolderWalk walk = walkWithPins(path, make);
            EXPECT_EQ(walk.end, FolderWalkEnd::Refused);
            EXPECT_EQ(walk.refusal, FolderRefusal::Swapped);
            EXPECT_EQ(walk.stoppedAt, job + "/");
            EXPECT_NE(port::refusedFolderText(walk).find("is not the folder that was found there first"),
                      std::string::npos);
        }
    }
    EXPECT_FALSE(fs::exists(job + "/deeper"));

    asOtherUser(job, mine);
    const port::FolderWalk gone = walkWithPins(job + "/", true);
    EXPECT_EQ(gone.end, FolderWalkEnd::Refused);
    EXPECT_EQ(gone.refusal, FolderRefusal::Swapped);
    EXPECT_FALSE(fs::exists(job));

    asOtherUser(aside, job);
    const port::FolderWalk back = walkWithPins(job + "/deeper/", true);
    EXPECT_TRUE(back.opened() && Holds(back.folder.get(), job + "/deeper"));
    // A walk without the pins cannot tell: it takes what it finds (as a file's add does).
    asOtherUser(job, aside);
    asOtherUser(mine, job);
    EXPECT_TRUE(port::walkToFolder(job + "/", false).opened());
    EXPECT_EQ(test_support::ReadFileBytes(job + "/game.bin"), "the user's own");
}

// Another user exchanges a folder of the user's with their own link to another folder of the user's, in a
// loop, while the walk goes on: each walk ends at the user's folder or is refused, or fails when the name
// changed between each of its looks at it, never behind the link.
TEST_F(FolderWalkTest, AWalkRacedByRenamesNeverEndsBehindALink) {
    const test_support::SharedFolder games(0777);
    ASSERT_FALSE(games.path().empty());
    const std::string race = games.path() + "race";
    const std::string decoy = games.path() + "decoy";
    fs::create_directory(race);
    fs::create_directory_symlink(root_ + "target", decoy);
    ASSERT_EQ(lchown(decoy.c_str(), test_support::kOtherUser, test_support::kOtherGroup), 0);
    struct stat behindTheLink {};
    ASSERT_EQ(stat((root_ + "target").c_str(), &behindTheLink), 0);
    const test_support::OtherUserLoop exchanges([&race, &decoy] {
        if (renameat2(AT_FDCWD, race.c_str(), AT_FDCWD, decoy.c_str(), RENAME_EXCHANGE) != 0) {
            _exit(4);
        }
    });
    ASSERT_TRUE(exchanges.started());
    std::size_t opened = 0;
    std::size_t refused = 0;
    for (int round = 0; round < 20000; ++round) {
        const port::FolderWalk walk = port::walkToFolder(race + "/", round % 2 == 0);
        struct stat held {};
        if (walk.opened()) {
            ASSERT_EQ(fstat(walk.folder.get(), &held), 0);
            ASSERT_FALSE(held.st_dev == behindTheLink.st_dev && held.st_ino == behindTheLink.st_ino)
                << "round " << round << " ended behind the link";
            ++opened;
        } else if (walk.end == FolderWalkEnd::Refused) {
            ++refused;
        } else {
            ASSERT_EQ(walk.error, EAGAIN) << walk.stoppedAt;
        }
    }
    ASSERT_TRUE(exchanges.running());
    // Both ends came often: the names changed hands all along.
    EXPECT_GT(opened, 100u);
    EXPECT_GT(refused, 100u);
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ + "target"), fs::directory_iterator()), 1);
}

} // namespace
