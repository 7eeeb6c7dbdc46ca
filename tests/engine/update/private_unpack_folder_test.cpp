// The private folder an engine update archive is checked in, and the leftovers of killed updates that the
// next one removes: only folders of this user with the folder's name, never through a link, never one that
// another update of this process still uses.
#include "hivemesh/engine/update/private_unpack_folder.h"
#include "tests/support/file_bytes.h"
#include "tests/support/other_user.h"
#include "tests/support/temp_home.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;

class PrivateUnpackFolderTest : public testing::Test {
protected:
    // The names in the engine folder, sorted, without those in `leftOut`.
    std::vector<std::string> NamesLeft(const std::vector<std::string>& leftOut = {}) const {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(engineFolder_)) {
            const std::string name = entry.path().filename().string();
            if (std::find(leftOut.begin(), leftOut.end(), name) == leftOut.end())
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    static std::string NameOf(const PrivateUnpackFolder& folder) {
        return fs::path(folder.Path()).parent_path().filename().string();
    }

    const fs::path root_ = test_support::currentHome().root();
    const fs::path engineFolder_ = root_ / "engine";
    const fs::path outside_ = root_ / "outside";
};

// A private folder is this user's alone, in the folder it is made in (made first when missing), and goes
// with everything in it, a link inside removed as the name it is.
TEST_F(PrivateUnpackFolderTest, FolderIsPrivateAndGoesWithEverythingInIt) {
    fs::create_directories(outside_);
    std::ofstream(outside_ / "kept") << "kept";
    {
        const PrivateUnpackFolder folder(engineFolder_.string() + "/");
        ASSERT_FALSE(folder.Path().empty());
        EXPECT_EQ(fs::status(folder.Path()).permissions(), fs::perms::owner_all);
        EXPECT_THAT(NameOf(folder), testing::StartsWith(".hm-unpack-"));
        fs::create_directories(fs::path(folder.Path()) / "a" / "b");
        std::ofstream(fs::path(folder.Path()) / "a" / "b" / "file") << "bytes";
        fs::create_directory_symlink(outside_, fs::path(folder.Path()) / "a" / "link");
    }
    EXPECT_THAT(NamesLeft(), testing::IsEmpty());
    EXPECT_EQ(test_support::ReadFileBytes(outside_ / "kept"), "kept");
}

// What a killed update left is removed by the next one; what is not such a leftover of this user stays: a
// link of that name (and what it leads to), a file of that name, another name, a folder that another
// update of this process still uses, and a folder of another user.
TEST_F(PrivateUnpackFolderTest, NextFolderRemovesOnlyTheLeftoversOfThisUsersKilledUpdates) {
    fs::create_directories(outside_ / "inner");
    std::ofstream(outside_ / "inner" / "kept") << "kept";
    const fs::path leftover = engineFolder_ / ".hm-unpack-AAAAAA";
    fs::create_directories(leftover / "sub");
    std::ofstream(leftover / "sub" / "RAZUrezuzorV32.exe") << "half a program";
    fs::create_directory_symlink(outside_, leftover / "sub" / "link-to-outside");
    fs::create_directory_symlink(outside_, engineFolder_ / ".hm-unpack-LINKED");
    std::ofstream(engineFolder_ / ".hm-unpack-FILE") << "a file";
    fs::create_directories(engineFolder_ / "config");
    std::vector<std::string> expected = {".hm-unpack-FILE", ".hm-unpack-LINKED", "config"};
    if (test_support::CanActAsOtherUser()) {
        fs::create_directories(engineFolder_ / ".hm-unpack-OTHERS");
        ASSERT_EQ(chown((engineFolder_ / ".hm-unpack-OTHERS").c_str(), test_support::kOtherUser,
                        test_support::kOtherGroup),
                  0);
        expected.insert(expected.begin() + 2, ".hm-unpack-OTHERS");
    }

    const PrivateUnpackFolder running(engineFolder_.string() + "/");
    std::ofstream(fs::path(running.Path()) / "being-unpacked") << "bytes";
    const PrivateUnpackFolder next(engineFolder_.string() + "/");

    EXPECT_EQ(NamesLeft({NameOf(running), NameOf(next)}), expected);
    EXPECT_TRUE(fs::exists(fs::path(running.Path()) / "being-unpacked"));
    EXPECT_EQ(test_support::ReadFileBytes(outside_ / "inner" / "kept"), "kept");
}

} // namespace
