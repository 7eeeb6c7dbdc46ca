// A job that changes road on the way, through the Hivemesh_ functions with the real engine program: every
// row ends with the job complete and every file byte for byte the served one, however the engine left its
// pieces. The engine fetches the large file in aria2's own order, a long run of it on each connection: here
// one run for each of its four pieces. The engine's requests for the first and third pieces run through,
// those for the second and fourth stop in their middle (the plain road's are served whole), so that when the
// road changes, the engine's part file holds whole pieces spread over the file, with holes between them that
// begin with the finished blocks of the pieces that stopped. The plain road asks only for what the part
// file's record lacked at the change.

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

// Where the engine's requests for the second and fourth pieces stop, and where those pieces' finished blocks
// end then.
constexpr std::uint64_t kSecondPieceStop = 1200000;
constexpr std::uint64_t kFourthPieceStop = 3300000;
constexpr std::uint64_t kSecondPieceBlocksEnd = kSecondPieceStop / kBlock * kBlock;
constexpr std::uint64_t kFourthPieceBlocksEnd = kFourthPieceStop / kBlock * kBlock;
const HttpFault kEngineStallsInPieces{.stallAtOffsets = {kSecondPieceStop, kFourthPieceStop},
                                      .userAgentContains = "aria2"};

// What the part file's record vouches for while the engine holds the large file in pieces: the first and
// third pieces, which is all that an engine killed then leaves ...
const std::vector<nwByteRun> kWholePieces = {{0, kMiB}, {2 * kMiB, kMiB}};
// ... and, once aria2 saved them as its download stopped or failed, the finished blocks of the second and
// fourth pieces.
const std::vector<nwByteRun> kWholePiecesAndFinishedBlocks = {{0, kSecondPieceBlocksEnd},
                                                              {2 * kMiB, kFourthPieceBlocksEnd - 2 * kMiB}};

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

    // Waits until the engine holds the large file in pieces: its record vouches for the first and third, and
    // its part file holds the served bytes of the second and fourth up to their stops.
    void WaitForPiecesInFlight() {
        const std::string served = LoopbackHttpServer::generatedBytes(0, kBigSize);
        const auto arrived = [&served](const std::string& bytes, std::uint64_t from, std::uint64_t to) {
            return bytes.size() >= to && bytes.compare(from, to - from, served, from, to - from) == 0;
        };
        ASSERT_TRUE(WaitUntil([&] {
            const std::optional<nwEnginePart> part = test_support::EnginePartOf(folder_, "big.pak");
            if (!part || !part->resume ||
                test_support::RestOf(part->resume->Missing(), kBigSize) != kWholePieces) {
                return false;
            }
            const std::string bytes = test_support::ReadFileBytes(test_support::EnginePartFolder(folder_) +
                                                                  nwEnginePartName("big.pak"));
            return arrived(bytes, kMiB, kSecondPieceStop) && arrived(bytes, 3 * kMiB, kFourthPieceStop);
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
// engine road is dropped, and plain HTTP keeps the whole pieces that the record vouches for (a killed engine
// saves no blocks) and asks only for the two between them.
TEST_F(RoadChangeTest, SixEndedEnginesThenPlainHttp) {
    StartJob();
    WaitForPiecesInFlight();
    KillEnginesInTurn(kBig, 6);
    ExpectWholeFiles();
    EXPECT_THAT(LogLines("[SDK]CEngineDownloader::OnCDNLocalClientClosed()"),
                Contains("[SDK]CEngineDownloader::OnCDNLocalClientClosed() - Max retry is over."));
    ExpectThePlainRoadAskedOnlyForTheRest(kBig, kWholePieces, kBigSize);
}

// The server answers the engine 404 for the rest of the large file: the engine fails it, the job goes over
// plain HTTP, which keeps the vouched pieces and, since aria2 saves its control file as the download fails,
// the finished blocks of the pieces that stopped.
TEST_F(RoadChangeTest, FileTheEngineFailsGoesOnOverPlainHttp) {
    StartJob();
    WaitForPiecesInFlight();
    server_.setFault(kBig, HttpFault{.status = 404, .body = "gone", .userAgentContains = "aria2"});
    server_.dropHeld(kBig);
    ExpectWholeFiles();
    EXPECT_THAT(JobErrors(job_), Contains(HIVEMESH_JOBERR_ENGINE_FAILED));
    EXPECT_THAT(LogLines("[SDK]CEngineDownloader::OnCDNLocalClientJobCompleted"), SizeIs(1));
    ExpectThePlainRoadAskedOnlyForTheRest(kBig, kWholePiecesAndFinishedBlocks, kBigSize);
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

// The engine's request for the first piece stops in its middle while the other pieces arrive whole; the
// engine is killed then. The next engine goes on from the pieces its record vouches for, though none of them
// lies at the file's start: it asks again only for the first piece.
TEST_F(RoadChangeTest, EngineKilledWithPiecesBeyondAHoleAtTheStartAndTheNextKeepsThem) {
    server_.setFault(kBig, HttpFault{.stallAtOffsets = {100000}, .userAgentContains = "aria2"});
    StartJob();
    const std::vector<nwByteRun> piecesAfterTheFirst{{kMiB, kBigSize - kMiB}};
    ASSERT_TRUE(WaitUntil([this, &piecesAfterTheFirst] {
        const std::optional<nwEnginePart> part = test_support::EnginePartOf(folder_, "big.pak");
        return part && part->resume &&
               test_support::RestOf(part->resume->Missing(), kBigSize) == piecesAfterTheFirst;
    })) << "the engine's record never vouched for the pieces after the first";
    const std::size_t requestsBefore = server_.requests(kBig).size();
    KillEngines();
    LetTheEngineFinish();
    ExpectWholeFiles();
    EXPECT_EQ(FirstPlainRange(kBig), std::nullopt);
    const std::vector<test_support::HttpRequestHead> requests = server_.requests(kBig);
    for (std::size_t i = requestsBefore; i < requests.size(); ++i) {
        // aria2's first request of a download, without a Range, only learns the file's size.
        if (const std::optional<std::string> range = requests[i].header("Range")) {
            const std::optional<nwByteRun> run = test_support::RunOfRange(*range, kBigSize);
            ASSERT_TRUE(run) << *range;
            EXPECT_LE(run->End(), kMiB) << *range << " asks again for pieces the record vouched for";
        }
    }
}

// Stopped on the engine, then the library starts again without an engine (none can be installed): the
// job, made anew, goes over plain HTTP, which keeps the vouched pieces and the blocks that the stop saved.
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
    ExpectThePlainRoadAskedOnlyForTheRest(kBig, kWholePiecesAndFinishedBlocks, kBigSize);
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
