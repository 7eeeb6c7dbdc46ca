// A job's file in a sub-folder of a download folder that other users can write, through the Hivemesh_
// functions with the real engine program: another user (a forked child that became "nobody") puts a link to
// a folder of this user's in place of the sub-folder, or a second name of a file in this user's home stands
// at the file's name (made here by root, as any user may make one where fs.protected_hardlinks is 0). On the
// engine road (which refuses the file and hands the job to the plain road) and on the plain road alone, with
// the size given and not: nothing planted steers a write. This user's other folder and file stay byte for
// byte as they were, and the file fails with a log line that says why.

#include "hivemesh/engine/plain_http/platform_downloader.h"
#include "tests/engine/engine_road/engine_road_fixture.h"
#include "tests/support/other_user.h"

#include <functional>
#include <gmock/gmock.h>
#include <map>

namespace engine_road_test {
namespace planted_path_test {

using test_support::LoopbackHttpServer;

constexpr std::uint64_t kSize = 300000;
const std::string kPath = "/files/game.bin";
// This user's own bytes, in the file that a planted path leads to.
const std::string kOwnText = "the user's own 23 bytes";

enum class Plant {
    LinkBeforeTheJob,            // at the sub-folder before the file is added
    LinkToAnEmptyFolder,         // in place of the sub-folder once the file was added (which made it)
    LinkToAFolderHoldingTheFile, // the same, to a folder that holds a file of the job's name
    LinkWhenThePlainRoadBegins,  // the same, once the plain road takes the job (on the engine road: after the
                                 // engine refused the file)
    SecondNameAtTheFile,         // a hard link at the file's name to a file in this user's home
};

enum class Road { Engine, Plain };

struct PlantCase {
    Plant plant;
    Road road;
    bool sizeGiven;
    mode_t folderMode;
};

std::string CaseName(const testing::TestParamInfo<PlantCase>& info) {
    static const char* const kPlants[] = {"LinkBeforeTheJob", "LinkToAnEmptyFolder",
                                          "LinkToAFolderHoldingTheFile", "LinkWhenThePlainRoadBegins",
                                          "SecondNameAtTheFile"};
    const PlantCase& c = info.param;
    return std::string(c.road == Road::Engine ? "EngineRoad" : "PlainRoad") +
           (c.sizeGiven ? "SizeGiven" : "SizeUnknown") + (c.folderMode == 01777 ? "Sticky" : "Open") +
           "Folder" + kPlants[static_cast<int>(c.plant)];
}

// The plain-HTTP downloader, which runs `beforeBegin` once as it takes its first job.
class PlainDownloaderWithHook : public CPlatFormDownloader {
public:
    PlainDownloaderWithHook(IJobDownloadEventListener* listener, const tzSmartPtr& mutex,
                            std::function<void()> beforeBegin)
        : CPlatFormDownloader(listener, mutex), beforeBegin_(std::move(beforeBegin)) {}

protected:
    std::uint32_t InternalBegin(CJob* job) override {
        if (beforeBegin_) {
            std::exchange(beforeBegin_, nullptr)();
        }
        return CPlatFormDownloader::InternalBegin(job);
    }

private:
    std::function<void()> beforeBegin_;
};

// Every file below a folder, with its bytes.
std::map<std::string, std::string> FilesBelow(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        files[entry.path().string()] =
            entry.is_regular_file() ? test_support::ReadFileBytes(entry.path()) : "";
    }
    return files;
}

class PlantedPathTest : public EngineRoadTest, public testing::WithParamInterface<PlantCase> {
protected:
    PlantedPathTest() {
        if (GetParam().plant == Plant::LinkWhenThePlainRoadBegins && GetParam().road == Road::Engine) {
            engineScript_ = "fail-file=game.bin";
        }
    }

    void SetUp() override {
        if (!test_support::CanActAsOtherUser()) {
            GTEST_SKIP() << "needs root to act as another user";
        }
        EngineRoadTest::SetUp();
        server_.addGenerated(kPath, kSize);
        ASSERT_FALSE(shared_.path().empty());
        subFolder_ = shared_.path() + "sub/";
        const fs::path home = test_support::currentHome().root();
        ownFolder_ = (home / "target").string() + "/";
        fs::create_directories(ownFolder_);
        fs::permissions(ownFolder_, fs::perms::owner_all);
        if (GetParam().plant == Plant::LinkToAFolderHoldingTheFile ||
            GetParam().plant == Plant::LinkWhenThePlainRoadBegins) {
            std::ofstream(ownFolder_ + "game.bin", std::ios::binary) << kOwnText;
        }
        ownFile_ = (home / "precious.bin").string();
        std::ofstream(ownFile_, std::ios::binary) << kOwnText;
        ownFilesBefore_ = FilesBelow(ownFolder_);
    }

    void BeforeStart(std::uint16_t) override {
        CJobManager::SetDownloaderFactories(
            GetParam().road == Road::Plain
                ? JobDownloaderFactory()
                : JobDownloaderFactory([](IJobDownloadEventListener* listener, const tzSmartPtr& mutex) {
                      return std::make_unique<CEngineDownloader>(listener, mutex);
                  }),
            [this](IJobDownloadEventListener* listener, const tzSmartPtr& mutex) {
                std::function<void()> beforeBegin;
                if (GetParam().plant == Plant::LinkWhenThePlainRoadBegins) {
                    beforeBegin = [this] { PlantLinkAtTheSubFolder(); };
                }
                return std::make_unique<PlainDownloaderWithHook>(listener, mutex, std::move(beforeBegin));
            });
    }

    // The other user puts a link to this user's folder at the sub-folder; one that is there already (the
    // file's add made it) moves aside first, as anyone may do in a folder that everybody writes.
    void PlantLinkAtTheSubFolder() {
        const std::string sub = subFolder_.substr(0, subFolder_.size() - 1);
        const std::string aside = sub + ".aside";
        const std::string target = ownFolder_;
        test_support::AsOtherUser([&] {
            ::rename(sub.c_str(), aside.c_str());
            if (::symlink(target.c_str(), sub.c_str()) != 0) {
                _exit(4);
            }
        });
    }

    std::int64_t Size() const { return GetParam().sizeGiven ? static_cast<std::int64_t>(kSize) : -1; }

    // The job has ended: complete, or failed for its file on each road it took (each failure an error).
    void WaitForTheJobsEnd() {
        const std::size_t errors = GetParam().road == Road::Engine ? 2 : 1;
        ASSERT_TRUE(WaitUntil([this, errors] {
            const std::vector<std::uint32_t> codes = target_.eventCodes();
            return std::count(codes.begin(), codes.end(), HIVEMESH_EVENT_JOB_COMPLETE) > 0 ||
                   static_cast<std::size_t>(
                       std::count(codes.begin(), codes.end(), HIVEMESH_EVENT_JOB_ERROR)) >= errors;
        })) << LastLogLines("[SDK]", 12);
    }

    test_support::SharedFolder shared_{GetParam().folderMode};
    std::string subFolder_;
    std::string ownFolder_;
    std::string ownFile_;
    std::map<std::string, std::string> ownFilesBefore_;
    HIVEMESH_JOB job_ = nullptr;
};

TEST_P(PlantedPathTest, NothingPlantedSteersAWrite) {
    const Plant plant = GetParam().plant;
    if (plant == Plant::LinkBeforeTheJob) {
        PlantLinkAtTheSubFolder();
    }
    ASSERT_EQ(Hivemesh_CreateJob(&job_, "fal", "Falmire"), HIVEMESH_OK);
    const std::uint32_t added =
        Hivemesh_AddJobFile(job_, server_.url(kPath).c_str(), subFolder_.c_str(), nullptr, Size(), 1);
    if (plant == Plant::LinkBeforeTheJob) {
        // The file's add makes its folder on the same walk as the roads, and refuses it.
        EXPECT_EQ(added, HIVEMESH_ERR_INVALID_PATH);
        EXPECT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_DOWNLOAD_PATH_FAILED, kJobWait));
        EXPECT_THAT(LogLines("[SDK]CJobManager::AddJobFile"),
                    testing::Contains(testing::HasSubstr("The folder " + subFolder_ + " is a link")));
    } else {
        ASSERT_EQ(added, HIVEMESH_OK);
        if (plant == Plant::LinkToAnEmptyFolder || plant == Plant::LinkToAFolderHoldingTheFile) {
            PlantLinkAtTheSubFolder();
        }
        if (plant == Plant::SecondNameAtTheFile) {
            ASSERT_EQ(link(ownFile_.c_str(), (subFolder_ + "game.bin").c_str()), 0);
        }
        ASSERT_EQ(Hivemesh_StartJob(job_, 1), HIVEMESH_OK);
        WaitForTheJobsEnd();
        EXPECT_THAT(target_.eventCodes(), testing::Not(testing::Contains(HIVEMESH_EVENT_JOB_COMPLETE)));
        EXPECT_THAT(JobErrors(job_), testing::Contains(HIVEMESH_JOBERR_DOWNLOAD_FAILED));
        // Neither road asked for the file's bytes: the engine refused it before a download, the plain road
        // before a request.
        EXPECT_EQ(EngineRequestsFor(kPath), 0u);
        EXPECT_EQ(FirstPlainRange(kPath), std::nullopt);
        const std::string why = plant == Plant::SecondNameAtTheFile
                                    ? "The file has 2 names"
                                    : "The folder " + subFolder_ + " is a link";
        EXPECT_THAT(LogLines("[SDK]CPlatformSession::WriteFileOpen(file=" + subFolder_ + "game.bin)"),
                    testing::Contains(testing::HasSubstr(why)));
    }
    // Compared whole, not printed: a download written through would fill the output.
    EXPECT_TRUE(FilesBelow(ownFolder_) == ownFilesBefore_) << "this user's folder changed";
    EXPECT_TRUE(test_support::ReadFileBytes(ownFile_) == kOwnText) << "this user's file changed";
}

std::vector<PlantCase> Cases() {
    std::vector<PlantCase> cases;
    for (const Road road : {Road::Engine, Road::Plain}) {
        for (const bool sizeGiven : {true, false}) {
            for (const Plant plant :
                 {Plant::LinkBeforeTheJob, Plant::LinkToAnEmptyFolder, Plant::LinkToAFolderHoldingTheFile,
                  Plant::LinkWhenThePlainRoadBegins, Plant::SecondNameAtTheFile}) {
                cases.push_back({plant, road, sizeGiven, 0777});
            }
            // In a sticky folder the other user can neither move nor remove the sub-folder the add made.
            cases.push_back({Plant::LinkBeforeTheJob, road, sizeGiven, 01777});
            cases.push_back({Plant::SecondNameAtTheFile, road, sizeGiven, 01777});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Rows, PlantedPathTest, testing::ValuesIn(Cases()), CaseName);

} // namespace
} // namespace engine_road_test
