// A job's file in a sub-folder of a download folder that other users can write, through the Hivemesh_
// functions with the real engine program: another user (a forked child that became "nobody") puts a link to
// a folder of this user's in place of the sub-folder, renames a link or a folder of this user's into its
// place, or a second name of a file in this user's home stands at the file's name (made here by root, as any
// user may make one where fs.protected_hardlinks is 0; so are second names of links). On the engine road
// (where the library's walk before it sends the job, or the engine, refuses the file and the job goes to the
// plain road) and on the plain road alone, with the size given and not: nothing planted steers a write. This
// user's other folder and file stay byte for byte as they were, and the file fails with a log line that
// says why.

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
    LinkBehindTheUsersOwnLink,   // the job's folder is "~/Games/", this user's own link to the sub-folder;
                                 // once the file was added, a link to this user's folder in its place
    UsersLinkRenamedIntoPlace,   // once the file was added, this user's own link to a folder that holds a
                                 // file of the job's name, renamed into the sub-folder's place (here by the
                                 // owner of the sticky folder that holds both)
    UsersFolderRenamedIntoPlace, // once the file was added, this user's own folder that holds a file of the
                                 // job's name, renamed into the sub-folder's place
    SecondNameOfTheUsersLink,    // at the sub-folder before the file is added: a second name of this user's
                                 // link to a folder of this user's
    SecondNameOfRootsLink,       // at the sub-folder before the file is added: a second name of root's
                                 // relative link "usr/target", where "usr" is another user's link to this
                                 // user's home
};

constexpr const char* kPlantNames[] = {
    "LinkBeforeTheJob",           "LinkToAnEmptyFolder",         "LinkToAFolderHoldingTheFile",
    "LinkWhenThePlainRoadBegins", "SecondNameAtTheFile",         "LinkBehindTheUsersOwnLink",
    "UsersLinkRenamedIntoPlace",  "UsersFolderRenamedIntoPlace", "SecondNameOfTheUsersLink",
    "SecondNameOfRootsLink"};

// Plants that the file's add meets: it refuses the folder.
bool BeforeTheAdd(Plant plant) {
    return plant == Plant::LinkBeforeTheJob || plant == Plant::SecondNameOfTheUsersLink ||
           plant == Plant::SecondNameOfRootsLink;
}

// Plants that the engine meets: the library's walk before it sends the job finds nothing wrong.
bool TheEngineTakesTheJob(Plant plant) {
    return plant == Plant::SecondNameAtTheFile || plant == Plant::LinkWhenThePlainRoadBegins;
}

// Plants whose folder holds a file of the job's name, with this user's bytes.
bool HoldsTheFile(Plant plant) {
    return plant == Plant::LinkToAFolderHoldingTheFile || plant == Plant::LinkWhenThePlainRoadBegins ||
           plant == Plant::LinkBehindTheUsersOwnLink || plant == Plant::UsersLinkRenamedIntoPlace ||
           plant == Plant::UsersFolderRenamedIntoPlace || plant == Plant::SecondNameOfTheUsersLink ||
           plant == Plant::SecondNameOfRootsLink;
}

enum class Road { Engine, Plain };

struct PlantCase {
    Plant plant;
    Road road;
    bool sizeGiven;
    mode_t folderMode;         // of the folder that holds the sub-folder
    bool othersFolder = false; // that folder is the other user's (else this user's)
};

// The kinds of folder that other users can write.
constexpr mode_t kOpen = 0777;
constexpr mode_t kSticky = 01777;
constexpr mode_t kGroupWritable = 02775; // with the other user's group

std::string CaseName(const testing::TestParamInfo<PlantCase>& info) {
    const PlantCase& c = info.param;
    const char* folder = c.folderMode == kSticky          ? "Sticky"
                         : c.folderMode == kGroupWritable ? "GroupWritable"
                                                          : "Open";
    return std::string(c.road == Road::Engine ? "EngineRoad" : "PlainRoad") +
           (c.sizeGiven ? "SizeGiven" : "SizeUnknown") + (c.othersFolder ? "AnotherUsers" : "") + folder +
           "Folder" + kPlantNames[static_cast<int>(c.plant)];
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

// Every file below a folder, by its path below it, with its bytes.
std::map<std::string, std::string> FilesBelow(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        files[fs::relative(entry.path(), folder).string()] =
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
        ASSERT_FALSE(temporary_.path().empty());
        shared_ = temporary_.path();
        if (GetParam().othersFolder) {
            // The other user's folder, in a folder that nobody else writes (a shared games folder that an
            // administrator gave another user).
            shared_ += "games/";
            ASSERT_EQ(mkdir(shared_.c_str(), GetParam().folderMode), 0);
            ASSERT_EQ(chmod(shared_.c_str(), GetParam().folderMode), 0);
            ASSERT_EQ(chown(shared_.c_str(), test_support::kOtherUser, test_support::kOtherGroup), 0);
        }
        const std::string& shared = shared_;
        if (GetParam().folderMode == kGroupWritable) {
            ASSERT_EQ(chown(shared.c_str(), static_cast<uid_t>(-1), test_support::kOtherGroup), 0);
            ASSERT_EQ(chmod(shared.c_str(), kGroupWritable), 0);
        }
        subFolder_ = shared + "sub/";
        jobFolder_ = subFolder_;
        home_ = test_support::currentHome().root().string() + "/";
        const Plant plant = GetParam().plant;
        // This user's folder that a plant leads to: in the home, or beside the sub-folder for one that is
        // renamed into its place.
        ownFolder_ = plant == Plant::UsersFolderRenamedIntoPlace ? shared + "mine/" : home_ + "target/";
        fs::create_directories(ownFolder_);
        fs::permissions(ownFolder_, fs::perms::owner_all);
        if (HoldsTheFile(plant)) {
            std::ofstream(ownFolder_ + "game.bin", std::ios::binary) << kOwnText;
        }
        ownFile_ = home_ + "precious.bin";
        std::ofstream(ownFile_, std::ios::binary) << kOwnText;
        ownFilesBefore_ = FilesBelow(ownFolder_);
        if (plant == Plant::LinkBehindTheUsersOwnLink) {
            // "~/Games" leads to the shared games folder's sub-folder, which is there already.
            fs::create_directory(subFolder_);
            fs::create_directory_symlink(Trimmed(subFolder_), home_ + "Games");
            jobFolder_ = home_ + "Games/";
        }
        if (plant == Plant::UsersLinkRenamedIntoPlace) {
            fs::create_directory_symlink(Trimmed(ownFolder_), shared + "mine");
        }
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

    static std::string Trimmed(const std::string& folder) { return folder.substr(0, folder.size() - 1); }

    // What the plant puts in place, at its moment.
    void PutThePlant() {
        switch (GetParam().plant) {
        case Plant::LinkBeforeTheJob:
        case Plant::LinkToAnEmptyFolder:
        case Plant::LinkToAFolderHoldingTheFile:
        case Plant::LinkBehindTheUsersOwnLink:
            PlantLinkAtTheSubFolder();
            break;
        case Plant::SecondNameAtTheFile:
            ASSERT_EQ(link(ownFile_.c_str(), (subFolder_ + "game.bin").c_str()), 0);
            break;
        case Plant::UsersLinkRenamedIntoPlace:
        case Plant::UsersFolderRenamedIntoPlace:
            RenameMineIntoTheSubFoldersPlace();
            break;
        case Plant::SecondNameOfTheUsersLink:
            fs::create_directory_symlink(Trimmed(ownFolder_), home_ + "link");
            ASSERT_EQ(link((home_ + "link").c_str(), Trimmed(subFolder_).c_str()), 0);
            break;
        case Plant::SecondNameOfRootsLink: {
            const std::string usr = shared_ + "usr";
            const std::string home = Trimmed(home_);
            test_support::AsOtherUser([&] {
                if (::symlink(home.c_str(), usr.c_str()) != 0) {
                    _exit(4);
                }
            });
            fs::create_directories(home_ + "links");
            fs::create_symlink("usr/target", home_ + "links/lib");
            ASSERT_EQ(link((home_ + "links/lib").c_str(), Trimmed(subFolder_).c_str()), 0);
            break;
        }
        case Plant::LinkWhenThePlainRoadBegins:
            break; // planted by the plain-HTTP downloader as it takes the job
        }
    }

    // The other user puts a link to this user's folder at the sub-folder; one that is there already (the
    // file's add made it) moves aside first, as anyone may do in a folder that everybody writes.
    void PlantLinkAtTheSubFolder() {
        const std::string sub = Trimmed(subFolder_);
        const std::string aside = sub + ".aside";
        const std::string target = ownFolder_;
        test_support::AsOtherUser([&] {
            ::rename(sub.c_str(), aside.c_str());
            if (::symlink(target.c_str(), sub.c_str()) != 0) {
                _exit(4);
            }
        });
    }

    // The other user moves the sub-folder aside and renames this user's "mine" (a link or a folder) into its
    // place, as anyone may do in a folder they can write that does not keep them from it.
    void RenameMineIntoTheSubFoldersPlace() {
        const std::string sub = Trimmed(subFolder_);
        const std::string aside = sub + ".aside";
        const std::string mine = shared_ + "mine";
        test_support::AsOtherUser([&] {
            if (::rename(sub.c_str(), aside.c_str()) != 0 || ::rename(mine.c_str(), sub.c_str()) != 0) {
                _exit(4);
            }
        });
    }

    std::int64_t Size() const { return GetParam().sizeGiven ? static_cast<std::int64_t>(kSize) : -1; }

    // The job has ended: complete, or failed for its file on each road it took (each failure an error). On
    // the engine road, a file refused by the library's walk before the job is sent goes to the plain road at
    // once.
    void WaitForTheJobsEnd() {
        const std::size_t errors =
            GetParam().road == Road::Engine && TheEngineTakesTheJob(GetParam().plant) ? 2 : 1;
        ASSERT_TRUE(WaitUntil([this, errors] {
            const std::vector<std::uint32_t> codes = target_.eventCodes();
            return std::count(codes.begin(), codes.end(), HIVEMESH_EVENT_JOB_COMPLETE) > 0 ||
                   static_cast<std::size_t>(
                       std::count(codes.begin(), codes.end(), HIVEMESH_EVENT_JOB_ERROR)) >= errors;
        })) << LastLogLines("[SDK]", 12);
    }

    // Why the file fails, as the walk or the plain road's file check logs it.
    std::string Why() const {
        switch (GetParam().plant) {
        case Plant::SecondNameAtTheFile:
            return "The file has 2 names";
        case Plant::UsersFolderRenamedIntoPlace:
            return "The folder " + subFolder_ + " is not the folder that was found there first";
        default:
            return "The folder " + subFolder_ + " is a link";
        }
    }

    // Made by root under /tmp: the folder that holds the sub-folder, or the folder that holds the other
    // user's folder that holds it.
    test_support::SharedFolder temporary_{GetParam().othersFolder ? mode_t{0755} : GetParam().folderMode};
    std::string shared_; // the folder that holds the sub-folder
    std::string home_;
    std::string subFolder_;
    std::string jobFolder_; // the job's folder: the sub-folder, or this user's link to it
    std::string ownFolder_;
    std::string ownFile_;
    std::map<std::string, std::string> ownFilesBefore_;
    HIVEMESH_JOB job_ = nullptr;
};

TEST_P(PlantedPathTest, NothingPlantedSteersAWrite) {
    const Plant plant = GetParam().plant;
    if (BeforeTheAdd(plant)) {
        PutThePlant();
    }
    ASSERT_EQ(Hivemesh_CreateJob(&job_, "fal", "Falmire"), HIVEMESH_OK);
    const std::uint32_t added =
        Hivemesh_AddJobFile(job_, server_.url(kPath).c_str(), jobFolder_.c_str(), nullptr, Size(), 1);
    if (BeforeTheAdd(plant)) {
        // The file's add makes its folder on the same walk as the roads, and refuses it.
        EXPECT_EQ(added, HIVEMESH_ERR_INVALID_PATH);
        EXPECT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_DOWNLOAD_PATH_FAILED, kJobWait));
        EXPECT_THAT(LogLines("[SDK]CJobManager::AddJobFile"), testing::Contains(testing::HasSubstr(Why())));
    } else {
        ASSERT_EQ(added, HIVEMESH_OK);
        PutThePlant();
        ASSERT_EQ(Hivemesh_StartJob(job_, 1), HIVEMESH_OK);
        WaitForTheJobsEnd();
        EXPECT_THAT(target_.eventCodes(), testing::Not(testing::Contains(HIVEMESH_EVENT_JOB_COMPLETE)));
        EXPECT_THAT(JobErrors(job_), testing::Contains(HIVEMESH_JOBERR_DOWNLOAD_FAILED));
        // Neither road asked for the file's bytes: the library or the engine refused it before a download,
        // the plain road before a request.
        EXPECT_EQ(EngineRequestsFor(kPath), 0u);
        EXPECT_EQ(FirstPlainRange(kPath), std::nullopt);
        if (GetParam().road == Road::Engine && !TheEngineTakesTheJob(plant)) {
            EXPECT_THAT(LogLines("[SDK]CEngineDownloader::InternalBegin(file=" + jobFolder_ + "game.bin)"),
                        testing::Contains(testing::HasSubstr(Why())));
        }
        EXPECT_THAT(LogLines("[SDK]CPlatformSession::WriteFileOpen(file=" + jobFolder_ + "game.bin)"),
                    testing::Contains(testing::HasSubstr(Why())));
    }
    // Compared whole, not printed: a download written through would fill the output. This user's folder
    // that was renamed into the sub-folder's place is there now.
    const std::string ownFolderNow = plant == Plant::UsersFolderRenamedIntoPlace ? subFolder_ : ownFolder_;
    EXPECT_TRUE(FilesBelow(ownFolderNow) == ownFilesBefore_) << "this user's folder changed";
    EXPECT_TRUE(test_support::ReadFileBytes(ownFile_) == kOwnText) << "this user's file changed";
}

std::vector<PlantCase> Cases() {
    std::vector<PlantCase> cases;
    for (const Road road : {Road::Engine, Road::Plain}) {
        for (const bool sizeGiven : {true, false}) {
            for (const Plant plant :
                 {Plant::LinkBeforeTheJob, Plant::LinkToAnEmptyFolder, Plant::LinkToAFolderHoldingTheFile,
                  Plant::LinkWhenThePlainRoadBegins, Plant::SecondNameAtTheFile,
                  Plant::LinkBehindTheUsersOwnLink, Plant::UsersFolderRenamedIntoPlace}) {
                cases.push_back({plant, road, sizeGiven, kOpen});
            }
            // In a sticky folder of this user's (or root's) the other user can neither move nor remove the
            // sub-folder the add made; the owner of another user's sticky folder can.
            for (const Plant plant : {Plant::LinkBeforeTheJob, Plant::SecondNameAtTheFile,
                                      Plant::SecondNameOfTheUsersLink, Plant::SecondNameOfRootsLink}) {
                cases.push_back({plant, road, sizeGiven, kSticky});
            }
            cases.push_back({Plant::UsersLinkRenamedIntoPlace, road, sizeGiven, kSticky, true});
            // A group-writable folder with the group of its parent (setgid), where the other user is in
            // that group.
            cases.push_back({Plant::UsersFolderRenamedIntoPlace, road, sizeGiven, kGroupWritable});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Rows, PlantedPathTest, testing::ValuesIn(Cases()), CaseName);

class EngineRelaunchSwapTest : public EngineRoadTest {};

// The engine downloads the file (its server holds the rest of the body) when the other user renames this
// user's other folder into the sub-folder's place; the engine then ends. The library checks the folders
// again before it sends the job to the next engine: the job goes over plain HTTP at once, which refuses the
// file, and this user's folder stays as it was.
TEST_F(EngineRelaunchSwapTest, AJobSentAgainAfterARelaunchIsCheckedAgainstItsPins) {
    if (!test_support::CanActAsOtherUser()) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    server_.addGenerated(kPath, kSize);
    server_.setFault(kPath, test_support::HttpFault{.stallAfterBytes = 1000});
    const test_support::SharedFolder shared(0777);
    ASSERT_FALSE(shared.path().empty());
    const std::string sub = shared.path() + "sub";
    const std::string mine = shared.path() + "mine";
    fs::create_directory(mine);
    std::ofstream(mine + "/game.bin", std::ios::binary) << kOwnText;
    HIVEMESH_JOB job = nullptr;
    ASSERT_EQ(Hivemesh_CreateJob(&job, "fal", "Falmire"), HIVEMESH_OK);
    ASSERT_EQ(Hivemesh_AddJobFile(job, server_.url(kPath).c_str(), (sub + "/").c_str(), nullptr, -1, 1),
              HIVEMESH_OK);
    ASSERT_EQ(Hivemesh_StartJob(job, 1), HIVEMESH_OK);
    ASSERT_NO_FATAL_FAILURE(WaitForEngineWithTheJob(kPath, 1, 0));

    test_support::AsOtherUser([&] {
        if (::rename(sub.c_str(), (sub + ".aside").c_str()) != 0 ||
            ::rename(mine.c_str(), sub.c_str()) != 0) {
            _exit(4);
        }
    });
    ASSERT_NO_FATAL_FAILURE(KillEngines());

    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_JOB_ERROR, kJobWait)) << LastLogLines("[SDK]", 12);
    EXPECT_THAT(JobErrors(job), testing::Contains(HIVEMESH_JOBERR_DOWNLOAD_FAILED));
    const std::string why = "The folder " + sub + "/ is not the folder that was found there first";
    EXPECT_THAT(LogLines("[SDK]CEngineDownloader::InternalBegin(file=" + sub + "/game.bin)"),
                testing::Contains(testing::HasSubstr(why)));
    EXPECT_THAT(LogLines("[SDK]CPlatformSession::WriteFileOpen(file=" + sub + "/game.bin)"),
                testing::Contains(testing::HasSubstr(why)));
    EXPECT_EQ(FirstPlainRange(kPath), std::nullopt);
    EXPECT_TRUE(test_support::ReadFileBytes(sub + "/game.bin") == kOwnText) << "this user's file changed";
    EXPECT_EQ(LogLines("[SDK]CEngineDownloader::OnCDNLocalClientConnected() - Our engine").size(), 2u);
}

} // namespace planted_path_test
} // namespace engine_road_test
