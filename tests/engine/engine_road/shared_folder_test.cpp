// A download folder that another user can write (mode 1777 as under /tmp, or 0777), through the Hivemesh_
// functions with the real engine program: another user (a forked child that became "nobody") plants files
// and links where the roads write. Nothing planted is folded in, followed or counted as done: the job
// either arrives byte for byte from the server as this user's file, or the file fails, and every planted
// file and every link's target is as it was.

#include "tests/engine/engine_road/engine_road_fixture.h"
#include "tests/support/engine_control_file.h"
#include "tests/support/other_user.h"

#include <fcntl.h>
#include <gmock/gmock.h>

namespace engine_road_test {
namespace {

using test_support::EngineControlFile;
using test_support::LoopbackHttpServer;

constexpr std::uint64_t kSize = 300000;
const std::string kPath = "/files/game.pak";

enum class Plant {
    PartAndControlBesideTheFile, // forged, where the engine once kept them
    PartFolder,                  // the part folder made by the other user, with a forged part and control
    LinkAtThePartFolder,         // to a folder of this user
    LinkAtTheFile,               // to a file of this user
    LinkAtAria2sTemporaryName,   // beside the file, to a file of this user
    WholeFileAtTheFile,          // another user's bytes with the job's size
};

struct SharedCase {
    mode_t folderMode;
    Plant plant;
};

std::string SharedCaseName(const testing::TestParamInfo<SharedCase>& info) {
    static const char* const kPlants[] = {"PartAndControlBesideTheFile", "PartFolder",
                                          "LinkAtThePartFolder",         "LinkAtTheFile",
                                          "LinkAtAria2sTemporaryName",   "WholeFileAtTheFile"};
    return std::string(info.param.folderMode == 01777 ? "Sticky" : "Open") + "Folder" +
           kPlants[static_cast<int>(info.param.plant)];
}

class SharedFolderTest : public EngineRoadTest, public testing::WithParamInterface<SharedCase> {
protected:
    void SetUp() override {
        if (!test_support::CanActAsOtherUser()) {
            GTEST_SKIP() << "needs root to act as another user";
        }
        EngineRoadTest::SetUp();
        server_.addGenerated(kPath, kSize);
        folder_ = shared_.path();
        ASSERT_FALSE(folder_.empty());
        victimFolder_ = (test_support::currentHome().root() / "victim").string() + "/";
        fs::create_directories(victimFolder_);
        std::ofstream(victimFolder_ + "precious", std::ios::binary) << "precious";
    }

    // What the other user plants, made before the fork: the child only makes system calls.
    void PlantAsOtherUser() {
        const std::string file = folder_ + "game.pak";
        const std::string parts = fs::path(test_support::EnginePartFolder(folder_)).parent_path().string();
        const std::string victimFile = victimFolder_ + "precious";
        const std::string forged(kSize, 'x');
        const std::string control = EngineControlFile{
            .pieceLength = 1048576,
            .totalLength = kSize,
            .finished = {true},
            .inFlightBlocks = {}}.Bytes();
        const std::string besidePart = folder_ + nwEnginePartName("game.pak");
        const std::string besideControl = folder_ + nwEngineControlName("game.pak");
        const std::string inPart = parts + "/" + nwEnginePartName("game.pak");
        const std::string inControl = parts + "/" + nwEngineControlName("game.pak");
        const std::string aria2Temporary = folder_ + nwEngineControlName("game.pak") + "__temp";
        // A step that fails ends the child with status 4, which fails the test.
        const auto must = [](bool done) {
            if (!done) {
                _exit(4);
            }
        };
        const auto writeFile = [&must](const std::string& path, const std::string& bytes) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            must(fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                 ::fchmod(fd, 0666) == 0);
            ::close(fd);
        };
        const Plant plant = GetParam().plant;
        test_support::AsOtherUser([&] {
            switch (plant) {
            case Plant::PartAndControlBesideTheFile:
                writeFile(besidePart, forged);
                writeFile(besideControl, control);
                break;
            case Plant::PartFolder:
                must(::mkdir(parts.c_str(), 0777) == 0 && ::chmod(parts.c_str(), 0777) == 0);
                writeFile(inPart, forged);
                writeFile(inControl, control);
                break;
            case Plant::LinkAtThePartFolder:
                must(::symlink(victimFolder_.c_str(), parts.c_str()) == 0);
                break;
            case Plant::LinkAtTheFile:
                must(::symlink(victimFile.c_str(), file.c_str()) == 0);
                break;
            case Plant::LinkAtAria2sTemporaryName:
                must(::symlink(victimFile.c_str(), aria2Temporary.c_str()) == 0);
                break;
            case Plant::WholeFileAtTheFile:
                writeFile(file, forged);
                break;
            }
        });
    }

    // The job has ended: complete, or failed for its one file on both roads (the engine's failure, then the
    // plain road's, each an error of the job).
    void WaitForTheJobsEnd() {
        ASSERT_TRUE(WaitUntil([this] {
            const std::vector<std::uint32_t> codes = target_.eventCodes();
            return std::count(codes.begin(), codes.end(), HIVEMESH_EVENT_JOB_COMPLETE) > 0 ||
                   std::count(codes.begin(), codes.end(), HIVEMESH_EVENT_JOB_ERROR) >= 2;
        })) << LastLogLines("[SDK]", 12);
    }

    void ExpectTheServedFileOfThisUser() const {
        struct stat info {};
        ASSERT_EQ(lstat((folder_ + "game.pak").c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_uid, geteuid());
        EXPECT_TRUE(test_support::ReadFileBytes(folder_ + "game.pak") ==
                    LoopbackHttpServer::generatedBytes(0, kSize));
    }

    test_support::SharedFolder shared_{GetParam().folderMode};
    std::string victimFolder_;
    HIVEMESH_JOB job_ = nullptr;
};

TEST_P(SharedFolderTest, NothingAnotherUserPlantedIsFoldedFollowedOrCounted) {
    PlantAsOtherUser();
    ASSERT_EQ(Hivemesh_CreateJob(&job_, "fal", "Falmire"), HIVEMESH_OK);
    ASSERT_EQ(Hivemesh_AddJobFile(job_, server_.url(kPath).c_str(), folder_.c_str(), nullptr,
                                  static_cast<std::int64_t>(kSize), 1),
              HIVEMESH_OK);
    ASSERT_EQ(Hivemesh_StartJob(job_, 1), HIVEMESH_OK);
    WaitForTheJobsEnd();

    EXPECT_EQ(test_support::ReadFileBytes(victimFolder_ + "precious"), "precious");
    EXPECT_EQ(std::distance(fs::directory_iterator(victimFolder_), fs::directory_iterator()), 1);
    const std::vector<std::uint32_t> codes = target_.eventCodes();
    switch (GetParam().plant) {
    case Plant::PartAndControlBesideTheFile:
    case Plant::LinkAtAria2sTemporaryName:
        EXPECT_THAT(codes, testing::Contains(HIVEMESH_EVENT_JOB_COMPLETE));
        ExpectTheServedFileOfThisUser();
        break;
    case Plant::PartFolder:
    case Plant::LinkAtThePartFolder:
        // Without a part folder of this user's alone no download can become the file's one writer: the
        // file is written on neither road.
        EXPECT_THAT(codes, testing::Not(testing::Contains(HIVEMESH_EVENT_JOB_COMPLETE)));
        EXPECT_THAT(JobErrors(job_), testing::Contains(HIVEMESH_JOBERR_DOWNLOAD_FAILED));
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ + "game.pak")));
        EXPECT_THAT(LogLines("[SDK]CPlatformSession::WriteFileOpen"),
                    testing::Contains(testing::HasSubstr("no part folder of this user's alone")));
        break;
    case Plant::LinkAtTheFile:
        EXPECT_THAT(codes, testing::Not(testing::Contains(HIVEMESH_EVENT_JOB_COMPLETE)));
        EXPECT_THAT(JobErrors(job_), testing::Contains(HIVEMESH_JOBERR_DOWNLOAD_FAILED));
        EXPECT_TRUE(fs::is_symlink(folder_ + "game.pak"));
        break;
    case Plant::WholeFileAtTheFile:
        EXPECT_THAT(codes, testing::Not(testing::Contains(HIVEMESH_EVENT_JOB_COMPLETE)));
        EXPECT_THAT(JobErrors(job_), testing::Contains(HIVEMESH_JOBERR_DOWNLOAD_FAILED));
        EXPECT_EQ(test_support::ReadFileBytes(folder_ + "game.pak"), std::string(kSize, 'x'));
        EXPECT_THAT(LogLines("[SDK]CPlatformSession::WriteFileOpen"),
                    testing::Contains(testing::HasSubstr("belongs to another user")));
        break;
    }
    // What the other user planted is theirs still, as it was.
    if (GetParam().plant == Plant::PartAndControlBesideTheFile) {
        EXPECT_EQ(test_support::ReadFileBytes(folder_ + nwEnginePartName("game.pak")),
                  std::string(kSize, 'x'));
    }
    if (GetParam().plant == Plant::PartFolder) {
        EXPECT_EQ(test_support::ReadFileBytes(test_support::EnginePartFolder(folder_) +
                                              nwEnginePartName("game.pak")),
                  std::string(kSize, 'x'));
    }
}

// While the engine writes a file, the other user moves the part folder away and puts a link to a folder of
// this user in its place: the engine goes on writing in the folder it made (which the other user may move
// in an open folder, but not open), and the file arrives whole as this user's; the link's target is left
// alone. A sticky folder refuses the move.
using PartFolderSwapTest = SharedFolderTest;

TEST_P(PartFolderSwapTest, TheEngineKeepsWritingInTheFolderItMade) {
    server_.setFault(kPath, test_support::HttpFault{.stallAfterBytes = 100000, .userAgentContains = "aria2"});
    ASSERT_EQ(Hivemesh_CreateJob(&job_, "fal", "Falmire"), HIVEMESH_OK);
    ASSERT_EQ(Hivemesh_AddJobFile(job_, server_.url(kPath).c_str(), folder_.c_str(), nullptr,
                                  static_cast<std::int64_t>(kSize), 1),
              HIVEMESH_OK);
    ASSERT_EQ(Hivemesh_StartJob(job_, 1), HIVEMESH_OK);
    ASSERT_TRUE(server_.waitForRequests(kPath, 1, kJobWait));
    const std::string parts = fs::path(test_support::EnginePartFolder(folder_)).parent_path().string();
    const std::string away = parts + ".away";
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(parts + "/" + nwEnginePartName("game.pak")); }));
    test_support::AsOtherUser([&] {
        if (::rename(parts.c_str(), away.c_str()) == 0) {
            ::symlink(victimFolder_.c_str(), parts.c_str());
        }
    });
    server_.clearFault(kPath);
    server_.release(kPath);
    WaitForTheJobsEnd();
    EXPECT_THAT(target_.eventCodes(), testing::Contains(HIVEMESH_EVENT_JOB_COMPLETE));
    ExpectTheServedFileOfThisUser();
    EXPECT_EQ(test_support::ReadFileBytes(victimFolder_ + "precious"), "precious");
    EXPECT_EQ(std::distance(fs::directory_iterator(victimFolder_), fs::directory_iterator()), 1);
}

// Under a umask of 000 each road makes the file readable by all and writable by this user alone, and its
// folder the same way: in a shared folder no other user may write the file or keep it open for writing.
class FileModeTest : public EngineRoadTest {
protected:
    void SetUp() override {
        previousUmask_ = umask(0);
        EngineRoadTest::SetUp();
        server_.addGenerated(kPath, kSize);
    }
    void TearDown() override {
        EngineRoadTest::TearDown();
        umask(previousUmask_);
    }

    void ExpectMode(const std::string& path, mode_t mode) const {
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
        EXPECT_EQ(info.st_mode & 07777, mode) << path;
    }

    mode_t previousUmask_ = 0;
};

TEST_F(FileModeTest, BothRoadsMakeTheFileWithTheSameMode) {
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_ENGINE_READY, kJobWait));
    ASSERT_EQ(Hivemesh_StartJob(CreateJob({kPath}, folder_ + "engine/"), 1), HIVEMESH_OK);
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_JOB_COMPLETE, kJobWait));
    EXPECT_GT(EngineRequestsFor(kPath), 0u);

    ASSERT_EQ(Hivemesh_Finalize(), HIVEMESH_OK);
    CJobManager::SetDownloaderFactories(nullptr, nullptr);
    ASSERT_EQ(Hivemesh_InitializeEX(target_.handle(), nullptr, nullptr), HIVEMESH_OK);
    ASSERT_EQ(Hivemesh_StartJob(CreateJob({kPath}, folder_ + "plain/"), 1), HIVEMESH_OK);
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_JOB_COMPLETE, kJobWait, 2));

    for (const char* road : {"engine/", "plain/"}) {
        ExpectMode(folder_ + road, 0755);
        ExpectMode(folder_ + road + "game.pak", 0644);
        EXPECT_TRUE(test_support::ReadFileBytes(folder_ + road + "game.pak") ==
                    LoopbackHttpServer::generatedBytes(0, kSize));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, PartFolderSwapTest,
                         testing::Values(SharedCase{01777, Plant::LinkAtThePartFolder},
                                         SharedCase{0777, Plant::LinkAtThePartFolder}),
                         SharedCaseName);

INSTANTIATE_TEST_SUITE_P(
    Rows, SharedFolderTest,
    testing::Values(
        SharedCase{01777, Plant::PartAndControlBesideTheFile}, SharedCase{01777, Plant::PartFolder},
        SharedCase{01777, Plant::LinkAtThePartFolder}, SharedCase{01777, Plant::LinkAtTheFile},
        SharedCase{01777, Plant::LinkAtAria2sTemporaryName}, SharedCase{01777, Plant::WholeFileAtTheFile},
        SharedCase{0777, Plant::PartAndControlBesideTheFile}, SharedCase{0777, Plant::PartFolder},
        SharedCase{0777, Plant::LinkAtThePartFolder}, SharedCase{0777, Plant::LinkAtTheFile},
        SharedCase{0777, Plant::LinkAtAria2sTemporaryName}, SharedCase{0777, Plant::WholeFileAtTheFile}),
    SharedCaseName);

} // namespace
} // namespace engine_road_test
