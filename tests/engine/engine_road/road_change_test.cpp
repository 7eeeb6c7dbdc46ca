// A job that changes road on the way, through the Hivemesh_ functions with the real engine program: every
// row ends with the job complete and every file byte for byte the served one, however the engine left its
// pieces. The engine's requests for the large file stop in the middle of its pieces (the plain road's are
// served whole), so that the engine holds a part file with gaps when the road changes.

#include "tests/engine/engine_road/engine_road_fixture.h"
#include "tests/support/engine_control_file.h"

#include <csignal>
#include <gmock/gmock.h>
#include <sys/mount.h>
#include <thread>

namespace engine_road_test {
namespace {

using test_support::HttpFault;
using test_support::LoopbackHttpServer;
using testing::Contains;
using testing::SizeIs;

const std::vector<std::string> kJobFiles = {kBig, "/files/small.dat", "/files/one.bin"};

// The engine's connections stop inside the pieces after the first, which is thus finished; the second
// piece's finished blocks end at the block before its stop.
constexpr std::uint64_t kSecondPieceStop = 1200000;
constexpr std::uint64_t kSecondPieceBlocksEnd = kSecondPieceStop / kBlock * kBlock;
const HttpFault kEngineStallsInPieces{.stallAtOffsets = {kSecondPieceStop, 2300000, 3300000},
                                      .userAgentContains = "aria2"};

// The first ranges the plain road may ask for the large file with: from the end of the first piece, or
// further on by the finished blocks of the second piece that aria2 saved as its download stopped (how many
// had come depends on the moment of the stop).
std::vector<std::string> RangesFromTheSecondPiece() {
    std::vector<std::string> ranges;
    for (std::uint64_t from = kMiB; from <= kSecondPieceBlocksEnd; from += kBlock) {
        ranges.push_back("bytes=" + std::to_string(from) + "-");
    }
    return ranges;
}

class RoadChangeTest : public EngineRoadTest {
protected:
    void SetUp() override {
        EngineRoadTest::SetUp();
        server_.addGenerated(kBig, kBigSize);
        server_.addContent(kJobFiles[1], LoopbackHttpServer::generatedBytes(3, 300000));
        server_.addContent(kJobFiles[2], "1");
        server_.setFault(kBig, kEngineStallsInPieces);
    }

    void TearDown() override {
        EngineRoadTest::TearDown();
        if (mounted_) {
            umount2(mounted_->c_str(), MNT_DETACH);
        }
    }

    void StartJob() {
        job_ = CreateJob(kJobFiles, folder_);
        ASSERT_EQ(Hivemesh_StartJob(job_, 1), HIVEMESH_OK);
    }

    // Waits until the engine holds the large file in pieces: its part file's first piece vouched for by the
    // control file, the other pieces' requests stopped midway. `requests` counts the engine's requests for
    // the file that must have come (its earlier ones included).
    void WaitForPiecesInFlight(std::size_t requests = 3) {
        ASSERT_TRUE(WaitUntil([this, requests] {
            const std::optional<nwEnginePart> part = test_support::EnginePartOf(folder_, "big.pak");
            return part && part->vouched >= kMiB && EngineRequestsFor(kBig) >= requests;
        })) << "the engine never held the large file in pieces";
    }

    void LetTheEngineFinish() {
        server_.clearFault(kBig);
        server_.release(kBig);
    }

    void ExpectWholeFiles() {
        ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_JOB_COMPLETE, kJobWait));
        EXPECT_TRUE(test_support::ReadFileBytes(folder_ + "big.pak") ==
                    LoopbackHttpServer::generatedBytes(0, kBigSize));
        EXPECT_EQ(test_support::ReadFileBytes(folder_ + "small.dat"),
                  LoopbackHttpServer::generatedBytes(3, 300000));
        EXPECT_EQ(test_support::ReadFileBytes(folder_ + "one.bin"), "1");
        ExpectTheFolderHoldsOnly({"big.pak", "small.dat", "one.bin"});
    }

    // The download folder on a file system of its own, `size` bytes large; false when this machine lets
    // no test mount one.
    bool MountSmallFolder(const std::string& size) {
        fs::create_directories(folder_);
        if (mount("tmpfs", folder_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
            return false;
        }
        mounted_ = folder_;
        return true;
    }

    HIVEMESH_JOB job_ = nullptr;
    std::optional<std::string> mounted_;
};

// The engine is ended six times in a row, the first time while it holds the large file in pieces: the
// engine road is dropped and plain HTTP goes on from the pieces the control file vouches for from the start.
TEST_F(RoadChangeTest, SixEndedEnginesThenPlainHttp) {
    StartJob();
    WaitForPiecesInFlight();
    KillEnginesInTurn(kBig, 6);
    ExpectWholeFiles();
    EXPECT_THAT(LogLines("[SDK]CEngineDownloader::OnCDNLocalClientClosed()"),
                Contains("[SDK]CEngineDownloader::OnCDNLocalClientClosed() - Max retry is over."));
    EXPECT_EQ(FirstPlainRange(kBig), "bytes=1048576-");
}

// The server answers the engine 404 for the rest of the large file: the engine fails it, the job goes over
// plain HTTP, which keeps the vouched pieces and, since aria2 saves its control file as the download fails,
// the finished blocks of the second piece, up to the stall at 1200000.
TEST_F(RoadChangeTest, FileTheEngineFailsGoesOnOverPlainHttp) {
    StartJob();
    WaitForPiecesInFlight();
    server_.setFault(kBig, HttpFault{.status = 404, .body = "gone", .userAgentContains = "aria2"});
    server_.dropHeld(kBig);
    ExpectWholeFiles();
    EXPECT_THAT(JobErrors(job_), Contains(HIVEMESH_JOBERR_ENGINE_FAILED));
    EXPECT_THAT(LogLines("[SDK]CEngineDownloader::OnCDNLocalClientJobCompleted"), SizeIs(1));
    EXPECT_EQ(FirstPlainRange(kBig), "bytes=" + std::to_string(kSecondPieceBlocksEnd) + "-");
}

// Stopped while the engine holds the pieces, then started again: the engine goes on from its pieces.
TEST_F(RoadChangeTest, StopThenStartAgainOnTheEngine) {
    StartJob();
    WaitForPiecesInFlight();
    ASSERT_EQ(Hivemesh_StopJob(job_), HIVEMESH_OK);
    LetTheEngineFinish();
    ASSERT_EQ(Hivemesh_StartJob(job_, 1), HIVEMESH_OK);
    ExpectWholeFiles();
    EXPECT_EQ(FirstPlainRange(kBig), std::nullopt);
}

// The engine is killed once: the next one takes the job from the pieces on disk.
TEST_F(RoadChangeTest, EngineKilledOnceAndStartedAgain) {
    StartJob();
    WaitForPiecesInFlight();
    KillEngines();
    LetTheEngineFinish();
    ExpectWholeFiles();
    EXPECT_THAT(LogLines("[SDK]CEngineDownloader::RunEngine()"), SizeIs(2));
    EXPECT_EQ(FirstPlainRange(kBig), std::nullopt);
}

// Stopped on the engine, then the library starts again without an engine (none can be installed): the
// job, made anew, goes over plain HTTP from the vouched pieces and the second piece's blocks that the stop
// saved.
TEST_F(RoadChangeTest, StopThenTheLibraryStartsAgainWithoutTheEngine) {
    StartJob();
    WaitForPiecesInFlight();
    ASSERT_EQ(Hivemesh_StopJob(job_), HIVEMESH_OK);
    const std::size_t posts = target_.eventCodes().size();
    EndTheLibrary();
    StartTheLibraryOn(Road::PlainHttp);
    StartJob();
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_JOB_COMPLETE, kJobWait, 1));
    EXPECT_GT(target_.eventCodes().size(), posts);
    ExpectWholeFiles();
    EXPECT_THAT(FirstPlainRange(kBig), testing::Optional(testing::AnyOfArray(RangesFromTheSecondPiece())));
}

// The download folder fills up: the engine reports the disk full and holds the job; the caller stops it,
// makes room and starts it again, and the engine goes on from whatever the full disk left it.
TEST_F(RoadChangeTest, DiskFullThenRoomAndStartAgain) {
    if (!MountSmallFolder("2m")) {
        GTEST_SKIP() << "no file system of its own can be mounted here";
    }
    server_.clearFault(kBig);
    StartJob();
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_JOB_ERROR, kJobWait));
    EXPECT_THAT(JobErrors(job_), Contains(HIVEMESH_JOBERR_DISK_FULL));
    ASSERT_EQ(Hivemesh_StopJob(job_), HIVEMESH_OK);
    ASSERT_EQ(mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT, "size=32m"), 0);
    ASSERT_EQ(Hivemesh_StartJob(job_, 1), HIVEMESH_OK);
    ExpectWholeFiles();
}

} // namespace
} // namespace engine_road_test
