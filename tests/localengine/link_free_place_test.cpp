// Where the engine writes: a link in the folder path is followed only when it is the system's own (owned
// by root, the engine running as another user); the file's own place is never a link.

#include "localengine/link_free_place.h"
#include "tests/support/temp_home.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr uid_t kRoot = 0;
constexpr uid_t kSomeUser = 1000;
constexpr uid_t kOtherUser = 65534;

TEST(LinkFreePlaceTest, OnlyRootsLinksToFoldersAreFollowedForAnotherUser) {
    // Making a link owned by another user with lchown needs root, so the test is skipped for any
    // other effective user.
    if (geteuid() != 0) {
        GTEST_SKIP() << "links of other owners need root to be made";
    }
    const fs::path root = test_support::currentHome().root();
    fs::create_directories(root / "real");
    std::ofstream(root / "real" / "plain.bin") << "x";
    // lchown changes the owner of the link itself, not of its target, and a group of -1 leaves the
    // group as it is.
    const auto link = [&root](const std::string& name, const fs::path& target, uid_t owner) {
        fs::create_symlink(target, root / name);
        EXPECT_EQ(lchown((root / name).c_str(), owner, static_cast<gid_t>(-1)), 0);
    };
    link("by-root", root / "real", kRoot);
    link("by-other", root / "real", kOtherUser);
    link("to-file", root / "real" / "plain.bin", kRoot);
    // This link sits directly in the top folder, so it is the file's own place rather than a
    // folder on the path.
    link("file-link.bin", root / "real" / "plain.bin", kRoot);
    const std::string top = root.string() + "/";
    // Each case expects by-root/ to be allowed for kSomeUser but refused when the engine runs as
    // kRoot. A by-other link below a missing folder is expected to be allowed.
    const struct {
        const char* name;
        std::string folder;
        std::string file;
        uid_t engineUser;
        bool allowed;
    } cases[] = {
        {"plain folders", top + "real/", "new.bin", kSomeUser, true},
        {"an existing plain file", top + "real/", "plain.bin", kSomeUser, true},
        {"root's link, engine of a user", top + "by-root/", "new.bin", kSomeUser, true},
        {"root's link, engine of root", top + "by-root/", "new.bin", kRoot, false},
        {"another user's link", top + "by-other/", "new.bin", kSomeUser, false},
        {"root's link to a file", top + "to-file/", "new.bin", kSomeUser, false},
        {"the file's place a link", top, "file-link.bin", kSomeUser, false},
        {"below a missing folder", top + "missing/by-other/", "new.bin", kSomeUser, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SCOPED_TRACE above adds the case name to any failure reported here.
        EXPECT_EQ(IsLinkFreePlace(c.folder, c.file, c.engineUser), c.allowed);
    }
}

} // namespace
