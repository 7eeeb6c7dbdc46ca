// The private folder an engine update archive is checked in, and the leftovers of killed updates that the
// next one removes: only folders of this user with the folder's name, never through a link, never one that
// another update still uses, of this process or of another.
#include "hivemesh/engine/update/private_unpack_folder.h"
#include "tests/support/file_bytes.h"
#include "tests/support/other_user.h"
#include "tests/support/temp_home.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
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

// Two library processes of the user may update the engine at once: the folder that an update of another
// process uses is no leftover while that process lives, and is one once it was killed.
TEST_F(PrivateUnpackFolderTest, AFolderOfAnotherProcessesUpdateStaysUntilThatProcessIsGone) {
    int named[2];
    ASSERT_EQ(pipe(named), 0);
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        const PrivateUnpackFolder unpacking(engineFolder_.string() + "/");
        const std::string name = NameOf(unpacking) + "\n";
        if (write(named[1], name.data(), name.size()) != static_cast<ssize_t>(name.size())) {
            _exit(1);
        }
        pause(); // until it is killed in the middle of its update
        _exit(0);
    }
    close(named[1]);
    std::string othersName;
    char c = 0;
    while (read(named[0], &c, 1) == 1 && c != '\n') {
        othersName.push_back(c);
    }
    close(named[0]);
    ASSERT_FALSE(othersName.empty());

    {
        const PrivateUnpackFolder next(engineFolder_.string() + "/");
        EXPECT_TRUE(fs::is_directory(engineFolder_ / othersName));
    }
    ASSERT_EQ(kill(other, SIGKILL), 0);
    ASSERT_EQ(waitpid(other, nullptr, 0), other);
    const PrivateUnpackFolder afterwards(engineFolder_.string() + "/");
    EXPECT_EQ(NamesLeft({NameOf(afterwards)}), std::vector<std::string>{});
}

} // namespace
