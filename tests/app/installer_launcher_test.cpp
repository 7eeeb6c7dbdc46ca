/*
 * Checks that LaunchInstaller starts a downloaded installer only after its signature verifies
 * against the configured trusted roots. The start runs from a private copy whose folder has mode
 * 0700, and the launch result is 1 for a start and 0 otherwise. RecordingLauncher replaces the
 * platform launcher for each test and records the verb, path and bytes of every start. It can also
 * fail a start with a chosen error code. ScriptedMessageBoxes collects the message boxes, which
 * appear for a missing file and for a failed start but not for a refused elevation. The last test
 * checks that each launch removes the copy folders left by earlier launches and nothing else.
 */
#include "app/installer_launcher.h"
#include "port/launcher.h"
#include "tests/app/scripted_message_boxes.h"
#include "tests/support/signed_pe_fixture.h"
#include "tests/support/temp_home.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <optional>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Records each start with the bytes of the file it was given at that moment.
class RecordingLauncher : public port::Launcher {
public:
    // Holds the file's bytes as read at start time, so a test can compare what was started with
    // the signed image even after the copy is removed.
    struct Start {
        std::string verb;
        std::string file;
        std::vector<unsigned char> bytes;
    };

    // Reports ready at once, so LaunchInstaller's wait for the started installer ends without
    // using the 10 s limit.
    class ReadyProcess : public port::StartedProcess {
    public:
        port::ReadyWait waitUntilReady(std::chrono::milliseconds) override { return port::ReadyWait::Ready; }
    };

    std::unique_ptr<port::StartedProcess> shellExecute(const std::string& verb, const std::string& file,
                                                       const std::vector<std::string>&,
                                                       std::uint32_t& error) override {
        // Records the start before deciding whether it fails, so failed starts are recorded too.
        starts.push_back({verb, file, test_support::ReadBytes(file)});
        if (failWith) {
            error = *failWith;
            return nullptr;
        }
        return std::make_unique<ReadyProcess>();
    }

    // A direct process start always fails with access denied and is not recorded in starts.
    std::unique_ptr<port::StartedProcess> createProcess(const std::string&, const std::vector<std::string>&,
                                                        std::uint32_t& error) override {
        error = port::kErrorAccessDenied;
        return nullptr;
    }

    std::vector<Start> starts;
    std::optional<std::uint32_t> failWith;
};

class InstallerLauncherTest : public testing::Test {
protected:
    // Builds the signed and unsigned images and both root bundles once per suite. All tests share
    // them through the static fixture_.
    static void SetUpTestSuite() {
        fixture_ =
            test_support::MakeSignedPeFixture(test_support::currentHome().suiteFolder() / "installer-pe");
    }

    // Each test gets its own private-copy parent under its home. Installing the recording launcher
    // here, and clearing it in the destructor, keeps a destroyed launcher from being used after
    // the test.
    InstallerLauncherTest() {
        settings_.trustedRootsFile = fixture_.trustedRoots;
        settings_.privateCopyParent = (test_support::currentHome().root() / "private").string();
        settings_.readyWaitLimit = 10s;
        port::setLauncherForTesting(&launcher_);
    }
    ~InstallerLauncherTest() override { port::setLauncherForTesting(nullptr); }

    // Copies bytes to a download path of its own, as the download would have left the installer.
    std::string Downloaded(const std::vector<unsigned char>& bytes) {
        // Every call writes the same path, replacing the bytes of the previous call.
        const fs::path file = test_support::currentHome().root() / "downloads" / "setup.exe";
        fs::create_directories(file.parent_path());
        test_support::WriteBytes(file, bytes);
        return file.string();
    }

    static inline test_support::SignedPeFixture fixture_;
    InstallerLaunchSettings settings_;
    RecordingLauncher launcher_;
    app_test::ScriptedMessageBoxes boxes_;
};

TEST_F(InstallerLauncherTest, StartsTheVerifiedPrivateCopy) {
    const std::vector<unsigned char> signedBytes = test_support::ReadBytes(fixture_.signedImage);
    const std::string downloaded = Downloaded(signedBytes);

    EXPECT_EQ(LaunchInstaller(downloaded, boxes_, settings_), 1);

    ASSERT_EQ(launcher_.starts.size(), 1u);
    const RecordingLauncher::Start& start = launcher_.starts.front();
    EXPECT_EQ(start.verb, "runas");
    // The started file must be the private copy at privateCopyParent/<folder>/setup.exe, never the
    // downloaded path.
    EXPECT_NE(start.file, downloaded);
    EXPECT_EQ(fs::path(start.file).filename(), "setup.exe");
    EXPECT_EQ(fs::path(start.file).parent_path().parent_path(), settings_.privateCopyParent);
    EXPECT_EQ(start.bytes, signedBytes);
    // The 07777 mask also keeps the setuid, setgid and sticky bits, so the folder must be exactly
    // 0700.
    struct stat folder {};
    ASSERT_EQ(::stat(fs::path(start.file).parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    struct stat copy {};
    ASSERT_EQ(::stat(start.file.c_str(), &copy), 0);
    EXPECT_EQ(copy.st_mode & 0777, 0700u);
    EXPECT_TRUE(boxes_.Boxes().empty());
}

// Files that fail the check are never started, and nothing is said about them; their copies go away.
TEST_F(InstallerLauncherTest, UnverifiedFilesAreNotStarted) {
    std::vector<unsigned char> flipped = test_support::ReadBytes(fixture_.signedImage);
    // Changes a single bit of the signed image, which must be enough to fail the check.
    flipped[0x201] ^= 0x01;
    const struct {
        const char* name;
        std::vector<unsigned char> bytes;
        std::string roots;
    } cases[] = {
        {"one flipped byte", flipped, fixture_.trustedRoots},
        {"unsigned", test_support::ReadBytes(fixture_.unsignedImage), fixture_.trustedRoots},
        {"unknown CA", test_support::ReadBytes(fixture_.signedImage), fixture_.unknownRoots},
        {"no bundle", test_support::ReadBytes(fixture_.signedImage), ""},
    };
    for (const auto& c : cases) {
        // An empty roots path stands for the case with no bundle at all.
        settings_.trustedRootsFile = c.roots;
        EXPECT_EQ(LaunchInstaller(Downloaded(c.bytes), boxes_, settings_), 0) << c.name;
    }
    EXPECT_TRUE(launcher_.starts.empty());
    EXPECT_TRUE(boxes_.Boxes().empty());
    // An empty parent shows that the copy made for each refused file was removed.
    EXPECT_TRUE(fs::is_empty(settings_.privateCopyParent));
}

TEST_F(InstallerLauncherTest, MissingFilesAreNamedInABox) {
    const std::string missing = (test_support::currentHome().root() / "downloads" / "gone.exe").string();
    EXPECT_EQ(LaunchInstaller(missing, boxes_, settings_), 0);
    // An empty path is named as "NULL" in the box text.
    EXPECT_EQ(LaunchInstaller("", boxes_, settings_), 0);

    EXPECT_TRUE(launcher_.starts.empty());
    ASSERT_EQ(boxes_.Boxes().size(), 2u);
    EXPECT_EQ(boxes_.Boxes()[0].text, "해당 경로(" + missing + ")에 파일이 존재 하지 않습니다.");
    EXPECT_EQ(boxes_.Boxes()[1].text, "해당 경로(NULL)에 파일이 존재 하지 않습니다.");
    for (const auto& box : boxes_.Boxes()) {
        EXPECT_EQ(box.caption, "Falmire Downloader");
        EXPECT_EQ(box.buttons, MessageBoxButtons::Ok);
    }
}

// A start that fails is reported with the downloaded file's path (a Windows installer here never
// starts); a refused elevation is the user's own answer and reports nothing.
TEST_F(InstallerLauncherTest, FailedStartGivesZeroAndSaysSoUnlessRefused) {
    const struct {
        std::uint32_t error;
        bool box;
    } cases[] = {
        {port::kErrorBadExeFormat, true}, {port::kErrorAccessDenied, true}, {port::kErrorCancelled, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // Cleared in each round, so the box count checked below belongs to this case alone.
        boxes_.Reset();
        launcher_.failWith = c.error;
        const std::string downloaded = Downloaded(test_support::ReadBytes(fixture_.signedImage));
        EXPECT_EQ(LaunchInstaller(downloaded, boxes_, settings_), 0);
        if (c.box) {
            ASSERT_EQ(boxes_.Boxes().size(), 1u);
            EXPECT_EQ(boxes_.Boxes()[0].text, "해당 파일(" + downloaded + ")을 실행할 수 없습니다.");
            EXPECT_EQ(boxes_.Boxes()[0].caption, "Falmire Downloader");
        } else {
            EXPECT_TRUE(boxes_.Boxes().empty());
        }
    }
    // Copies are removed after a failed start as well.
    EXPECT_TRUE(fs::is_empty(settings_.privateCopyParent));
}

// Each launch replaces the copies that earlier launches left (their installers ran from them); what is
// not such a copy of ours stays, and a link is never followed.
TEST_F(InstallerLauncherTest, ALaunchRemovesTheCopiesOfEarlierLaunches) {
    const fs::path parent = settings_.privateCopyParent;
    const fs::path outside = test_support::currentHome().root() / "outside";
    fs::create_directories(outside);
    test_support::WriteBytes(outside / "keep.txt", {'k'});
    fs::create_directories(parent / "other-folder");
    // A link inside the parent points at a folder outside it. Cleanup must remove the link at most
    // and never reach keep.txt through it.
    fs::create_directory_symlink(outside, parent / "installer-link");
    test_support::WriteBytes(parent / "installer-file", {'f'});

    const std::vector<unsigned char> signedBytes = test_support::ReadBytes(fixture_.signedImage);
    ASSERT_EQ(LaunchInstaller(Downloaded(signedBytes), boxes_, settings_), 1);
    ASSERT_EQ(LaunchInstaller(Downloaded(signedBytes), boxes_, settings_), 1);
    ASSERT_EQ(launcher_.starts.size(), 2u);
    const fs::path first = fs::path(launcher_.starts[0].file).parent_path();
    const fs::path second = fs::path(launcher_.starts[1].file).parent_path();

    // The second launch removed the first copy's folder but kept its own copy intact.
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(test_support::ReadBytes(launcher_.starts[1].file), signedBytes);
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(parent))
        left.push_back(entry.path().filename().string());
    // Only the earlier copy's folder is gone; the unrelated folder, link and file all remain.
    EXPECT_THAT(left, testing::UnorderedElementsAre(second.filename().string(), "other-folder",
                                                    "installer-link", "installer-file"));
    EXPECT_TRUE(fs::is_symlink(parent / "installer-link"));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

} // namespace
